// The platform core object of the platform library.
#pragma once

#include "win32_types.h"

// {65A51D9F-1A1F-40D4-932A-43BE5FF86E39}
inline constexpr IID IID_IVLCore = {0x65A51D9F, 0x1A1F, 0x40D4, {0x93, 0x2A, 0x43, 0xBE, 0x5F, 0xF8, 0x6E, 0x39}};
// {2289D8B7-C29A-47AE-9A7E-7B784E502B30}
inline constexpr CLSID CLSID_VLCore = {0x2289D8B7, 0xC29A, 0x47AE, {0x9A, 0x7E, 0x7B, 0x78, 0x4E, 0x50, 0x2B, 0x30}};

struct DECLSPEC_NOVTABLE IVLCore : public IUnknown {
  // Creates the object of class `clsid` and answers its interface `iid` in
  // *object with one reference. The core itself answers to CLSID_VLCore.
  // E_POINTER for a null out slot, CLASS_E_CLASSNOTAVAILABLE for an unknown
  // class, E_NOINTERFACE for an unknown interface, E_UNEXPECTED after Shutdown.
  virtual HRESULT STDMETHODCALLTYPE CreateObject(REFCLSID clsid, REFIID iid, void** object) = 0;
  // Stops the core: it creates nothing afterwards and is no longer the
  // platform core. Idempotent.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
