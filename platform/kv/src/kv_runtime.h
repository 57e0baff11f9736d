// Process-wide state of the Kv stand-in: the lock over every element, the
// element ids, the open windows, the trace, the script and the per-thread
// dispatch windows.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "windows.h"

namespace kv {

class Element;

// Guards every element's state and the tables below. Never held while the
// program's listeners run.
std::recursive_mutex& StateLock();
using StateGuard = std::lock_guard<std::recursive_mutex>;

// Element ids (lock held).
std::uint64_t RegisterElement(Element* element);
void UnregisterElement(std::uint64_t id);
Element* LookupElement(std::uint64_t id);

// Windows from creation until close, one reference each (lock held).
void AddOpenWindow(Element* window);
void RemoveOpenWindow(Element* window);
const std::vector<Element*>& OpenWindows();
std::uint64_t NextShownOrder();

// Appends one line to the KV_TRACE file, if any.
void TraceLine(const std::string& line);

// KV_SCRIPT: the button of the first unused entry for this window, used up
// (lock held). False when no entry is left.
bool TakeScriptedClick(const std::string& window, std::string* button);

// The message-only window of the calling thread through which its windows'
// events are delivered; created on first use. Null (with a reason) when the
// thread has no message queue.
HWND DispatchWindowOfThisThread(std::string* error);
constexpr UINT kWmKvEvent = WM_APP + 0x4B56;

// The loaded platform package's resource folder (no trailing '/'); empty
// when no package is loaded.
std::string ResourceDir();

// Terminal presenter: started when a window first becomes visible, if
// KV_SCRIPT is unset and standard input is a terminal; told of every change.
void PresenterStartIfWanted();
void PresenterChanged();

// Reports a failure of the framework on standard error.
void ReportError(const std::string& message);

}  // namespace kv
