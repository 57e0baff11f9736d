// The stand-ins' table of kernel handles. Every object that a Windows call
// hands out as a HANDLE (files here; events, threads, mappings in the other
// win32 sources) derives from win32::KernelObject and is entered in this
// table; CloseHandle removes it. A lookup shares ownership, so an object
// stays alive while a call that looked it up is still using it, even when
// another thread closes the handle meanwhile.
#pragma once

#include <memory>

#include "win32_types.h"

namespace win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// A new handle for the object (never null, never INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind a live handle, or null (unknown or closed handle).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle; false when it was not live.
bool UnregisterHandle(HANDLE handle);

}  // namespace win32
