// Creating Kv element trees from layout references and finding their
// children through the interface the caller wants.
#pragma once

#include <windows.h>

#include "kv/kv.h"
#include "plinth.h"

// Creates the tree of a layout reference such as
// "platformxtml:UpdateNotifyWnd.xml|UpdateAlreadyNew" and stores its top
// element as T in *out with one reference. S_OK when *out was filled, E_FAIL
// otherwise (*out is then left as it was). Without a core the platform core
// is handed to the framework.
template <class T>
HRESULT CreateKvElementByXtml(LPCWSTR reference, T** out, IKvElement* parent = nullptr, IVLCore* core = nullptr,
                              int flags = 0) {
  if (!out) return E_FAIL;
  IVLCore* used_core = core;
  if (used_core) {
    used_core->AddRef();
  } else {
    Util::Core::GetPlatformCore(&used_core);
  }
  IKvElement* element = nullptr;
  T* wanted = nullptr;
  const HRESULT hr =
      Util::Kv::RawCreateKvElementByXtml(const_cast<wchar_t*>(reference), &element, parent, used_core, flags);
  if (SUCCEEDED(hr) && element) element->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&wanted));
  if (element) element->Release();
  if (used_core) used_core->Release();
  if (!wanted) return E_FAIL;
  *out = wanted;
  return S_OK;
}

// Finds the child called name in parent and stores it as T in *out with one
// reference. False when an argument is null, there is no such child, or the
// child is not a T.
template <class T>
bool QueryKvChildElement(IKvWindowElement* parent, LPCWSTR name, T** out) {
  if (!parent || !name || !out) return false;
  IKvElement* child = nullptr;
  parent->FindChild(name, &child);
  if (!child) return false;
  T* wanted = nullptr;
  child->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&wanted));
  child->Release();
  if (!wanted) return false;
  *out = wanted;
  return true;
}
