// Automation basics: IDispatch and the few automation types its operations
// mention, plus __uuidof for the interfaces that declare their identifier.
#pragma once

#include "win32_types.h"

typedef LONG DISPID;
typedef DWORD LCID;
typedef short VARIANT_BOOL;
typedef unsigned short VARTYPE;

#ifndef DISP_E_UNKNOWNINTERFACE
#define DISP_E_UNKNOWNINTERFACE (static_cast<HRESULT>(0x80020001L))
#define DISP_E_MEMBERNOTFOUND (static_cast<HRESULT>(0x80020003L))
#define DISP_E_UNKNOWNNAME (static_cast<HRESULT>(0x80020006L))
#define DISP_E_BADINDEX (static_cast<HRESULT>(0x8002000BL))
#define TYPE_E_ELEMENTNOTFOUND (static_cast<HRESULT>(0x8002802BL))
#endif

#define DISPID_UNKNOWN (-1)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// __uuidof(Interface): the identifier an interface declared with
// WIN32_DECLARE_INTERFACE_UUID. An interface without one does not compile,
// so a query can never go out with a base interface's identifier by mistake.
namespace win32 {
template <class Interface>
struct InterfaceUuid;
}  // namespace win32

#define WIN32_DECLARE_INTERFACE_UUID(Interface, iid)          \
  template <>                                                 \
  struct win32::InterfaceUuid<Interface> {                    \
    static constexpr const IID& value = iid;                  \
  }

#ifndef __uuidof
#define __uuidof(Interface) (::win32::InterfaceUuid<Interface>::value)
#endif

WIN32_DECLARE_INTERFACE_UUID(IUnknown, IID_IUnknown);

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct ITypeInfo;

// Only the shape that IDispatch's operations need; nothing in this system
// builds or reads automation values.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    void* byref;
  };
};
typedef VARIANT VARIANTARG;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct DECLSPEC_NOVTABLE IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                  DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

WIN32_DECLARE_INTERFACE_UUID(IDispatch, IID_IDispatch);
