// The ATL subset this system uses: threading models, the module state of an
// executable, and the reference-holding pointers (CComPtr, CVLComPtr).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "oaidl.h"
#include "win32_types.h"

namespace ATL {

// ---------------------------------------------------------------------------
// Threading models: how an object's reference count changes.

class CComFakeCriticalSection {
 public:
  HRESULT Lock() { return S_OK; }
  HRESULT Unlock() { return S_OK; }
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }
};

class CComCriticalSection {
 public:
  HRESULT Lock() {
    mutex_.lock();
    return S_OK;
  }
  HRESULT Unlock() {
    mutex_.unlock();
    return S_OK;
  }
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }

 private:
  std::recursive_mutex mutex_;
};
typedef CComCriticalSection CComAutoCriticalSection;

class CComMultiThreadModelNoCS {
 public:
  static ULONG WINAPI Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG WINAPI Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG WINAPI Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG WINAPI Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComSingleThreadModel {
 public:
  static ULONG WINAPI Increment(LONG* p) { return static_cast<ULONG>(++*p); }
  static ULONG WINAPI Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

// ---------------------------------------------------------------------------
// Module state of a program. This build has no registration, no class
// objects and no type library: the module is its lock count and identity.

class CAtlModule;
inline CAtlModule* _pAtlModule = nullptr;

class CAtlBaseModule {
 public:
  // Set when the module's static initialisation could not complete; the
  // program's entry checks it before it runs anything.
  static inline bool m_bInitFailed = false;
};

class CAtlModule {
 public:
  // The program's type library; none is registered in this build.
  static inline GUID m_libid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

  CAtlModule() noexcept { _pAtlModule = this; }
  virtual ~CAtlModule() {
    if (_pAtlModule == this) _pAtlModule = nullptr;
  }
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  virtual LONG Lock() { return InterlockedIncrement(&m_nLockCnt); }
  virtual LONG Unlock() { return InterlockedDecrement(&m_nLockCnt); }
  virtual LONG GetLockCount() { return InterlockedExchangeAdd(&m_nLockCnt, 0); }

 protected:
  LONG m_nLockCnt = 0;
};

template <class T>
class CAtlModuleT : public CAtlModule {};

template <class T>
class CAtlExeModuleT : public CAtlModuleT<T> {
 public:
  CAtlExeModuleT() noexcept : m_dwMainThreadID(GetCurrentThreadId()) {}

  DWORD m_dwMainThreadID;
};

// ---------------------------------------------------------------------------
// Pointer poisoning. A released pointer is moved into the upper half of the
// address space (plus 0x80000000 on 32-bit builds), where no user-mode object
// lives: any use after destruction faults at once instead of reaching freed
// memory. Values already in the upper half are kept.

inline constexpr UINT_PTR kVLPoisonOffset = static_cast<UINT_PTR>(1) << (sizeof(void*) * 8 - 1);

inline UINT_PTR AtlVLPoisonValue(UINT_PTR value) {
  return value < kVLPoisonOffset ? value + kVLPoisonOffset : value;
}

// Destructors call it as their last word: the store goes through a volatile
// slot so that the compiler cannot drop it as a store to a dying object.
template <class T>
inline void AtlVLPoisonPointer(T*& pointer) {
  T* volatile* slot = &pointer;
  *slot = reinterpret_cast<T*>(AtlVLPoisonValue(reinterpret_cast<UINT_PTR>(pointer)));
}

// ---------------------------------------------------------------------------
// ComPtrSlot: what CComPtr and CVLComPtrBase share, the slot `p` and the
// calls on it. The holders decide how their reference ends, so this part's
// destructor leaves the slot alone.

template <class T>
class ComPtrSlot {
 public:
  operator T*() const noexcept { return p; }  // NOLINT(google-explicit-constructor)
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  // For out parameters: the slot must be empty, or its reference would leak.
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }

  void Release() noexcept {
    T* old = p;
    if (old) {
      p = nullptr;
      old->Release();
    }
  }
  void Attach(T* lp) noexcept {
    if (p) p->Release();
    p = lp;
  }
  T* Detach() noexcept {
    T* old = p;
    p = nullptr;
    return old;
  }
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  T* p;

 protected:
  ComPtrSlot() noexcept : p(nullptr) {}
  explicit ComPtrSlot(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  ~ComPtrSlot() = default;
  ComPtrSlot(const ComPtrSlot&) = delete;
  ComPtrSlot& operator=(const ComPtrSlot&) = delete;

  // Holds `lp` instead: its reference is taken before the old one goes.
  void Assign(T* lp) noexcept {
    if (lp != p) {
      if (lp) lp->AddRef();
      T* old = p;
      p = lp;
      if (old) old->Release();
    }
  }
};

// ---------------------------------------------------------------------------
// CComPtr: holds one reference to an interface.

template <class T>
class CComPtr : public ComPtrSlot<T> {
 public:
  using ComPtrSlot<T>::p;

  CComPtr() noexcept = default;
  CComPtr(T* lp) noexcept : ComPtrSlot<T>(lp) {}  // NOLINT(google-explicit-constructor): ATL semantics
  CComPtr(const CComPtr& other) noexcept : ComPtrSlot<T>(other.p) {}
  CComPtr(CComPtr&& other) noexcept { p = other.Detach(); }
  ~CComPtr() {
    if (p) p->Release();
  }

  CComPtr& operator=(T* lp) noexcept {
    this->Assign(lp);
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = p;
      p = other.p;
      other.p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }
};

// ---------------------------------------------------------------------------
// CVLComPtrBase / CVLComPtr: the platform's reference holder. Unlike
// CComPtr it poisons its slot when it is destroyed (see AtlVLPoisonPointer),
// and it is polymorphic so that holders can add hooks.

template <class T>
class CVLComPtrBase : public ComPtrSlot<T> {
 public:
  using ComPtrSlot<T>::p;

  virtual ~CVLComPtrBase() {
    T* old = p;
    AtlVLPoisonPointer(p);
    if (old) old->Release();
  }

 protected:
  CVLComPtrBase() noexcept = default;
  explicit CVLComPtrBase(T* lp) noexcept : ComPtrSlot<T>(lp) {}
  CVLComPtrBase(const CVLComPtrBase&) = delete;
  CVLComPtrBase& operator=(const CVLComPtrBase&) = delete;
};

template <class T>
class CVLComPtr : public CVLComPtrBase<T> {
 public:
  CVLComPtr() noexcept = default;
  CVLComPtr(T* lp) noexcept : CVLComPtrBase<T>(lp) {}  // NOLINT(google-explicit-constructor)
  CVLComPtr(const CVLComPtr& other) noexcept : CVLComPtrBase<T>(other.p) {}

  CVLComPtr& operator=(T* lp) noexcept {
    this->Assign(lp);
    return *this;
  }
  CVLComPtr& operator=(const CVLComPtr& other) noexcept {
    this->Assign(other.p);
    return *this;
  }
};

}  // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
