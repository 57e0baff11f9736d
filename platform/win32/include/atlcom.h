// ATL COM object bases: the reference count of an object (CComObjectRootEx),
// interface maps for QueryInterface, and IDispatchImpl.
#pragma once

#include "atlbase.h"
#include "oaidl.h"

namespace ATL {

// One entry of an interface map: the identifier and how to reach that
// interface from the object.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  IUnknown* (*cast)(void* object);
};

// Answers an interface map query: IUnknown is the first entry's interface.
inline HRESULT AtlInternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!object || !entries || !entries->piid) return E_NOINTERFACE;
  IUnknown* found = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    found = entries->cast(object);
  } else {
    for (const _ATL_INTMAP_ENTRY* e = entries; e->piid; ++e) {
      if (IsEqualIID(iid, *e->piid)) {
        found = e->cast(object);
        break;
      }
    }
  }
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  *out = found;
  return S_OK;
}

class CComObjectRootBase {
 public:
  CComObjectRootBase() noexcept : m_dwRef(0) {}

  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  LONG m_dwRef;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

// Type information holder of IDispatchImpl. This build has no type
// libraries, so it holds nothing.
class CComTypeInfoHolder {};

// IDispatch over a dual interface. Without a type library there is no type
// information and no late-bound member: callers are told so with the usual
// automation codes.
template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = &CAtlModule::m_libid, WORD wMajor = 1,
          WORD wMinor = 0, class tihclass = CComTypeInfoHolder>
class IDispatchImpl : public T {
 public:
  typedef tihclass _tihclass;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID /*riid*/, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                          DISPID* rgDispId) override {
    if ((!rgszNames || !rgDispId) && cNames > 0) return E_POINTER;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID /*dispIdMember*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*wFlags*/,
                                   DISPPARAMS* /*pDispParams*/, VARIANT* /*pVarResult*/,
                                   EXCEPINFO* /*pExcepInfo*/, UINT* /*puArgErr*/) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  static const IID& InterfaceId() { return *piid; }
  static const GUID& LibraryId() { return *plibid; }
  static constexpr WORD kMajorVersion = wMajor;
  static constexpr WORD kMinorVersion = wMinor;

 protected:
  ~IDispatchImpl() = default;
};

}  // namespace ATL

// Interface maps. The first entry also answers IUnknown.
#define BEGIN_COM_MAP(x)                                                          \
 public:                                                                          \
  typedef x _ComMapClass;                                                         \
  HRESULT _InternalQueryInterface(REFIID iid, void** out) {                       \
    return ::ATL::AtlInternalQueryInterface(static_cast<_ComMapClass*>(this), _GetEntries(), iid, out); \
  }                                                                               \
  IUnknown* GetUnknown() { return _GetEntries()->cast(static_cast<_ComMapClass*>(this)); } \
  static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                          \
    static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY_IID(iid, x)                                  \
  {&(iid), [](void* object) -> IUnknown* {                               \
     return static_cast<x*>(static_cast<_ComMapClass*>(object));         \
   }},

#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(__uuidof(x), x)

#define END_COM_MAP()  \
  {nullptr, nullptr}}; \
  return _entries;     \
  }
