// Element interfaces of the Kv UI framework. Every element of a tree is an
// IKvElement; the other interfaces are answered by QueryInterface according
// to the element's kind:
//   window    IKvElement, IKvEventSource, IKvWindowElement
//   image     IKvElement, IKvEventSource, IKvImageElement
//   text      IKvElement, IKvEventSource, IKvTextElement
//   progress  IKvElement, IKvEventSource, IKvProgressElement
//   button    IKvElement, IKvEventSource, IKvTextElement (its caption)
// One element always answers the same IKvElement pointer.
#pragma once

#include "oaidl.h"
#include "win32_types.h"

struct IKvElement;
struct IKvEventListener;
struct IKvElementDestroyListener;

// Event ids delivered through IKvEventListener::OnKvEvent.
inline constexpr LONG KV_EVENT_CLICK = 4099;  // a button was clicked

// {A1767715-E4D9-464D-B62A-57142C58B9EE}
inline constexpr IID IID_IKvElement = {0xA1767715, 0xE4D9, 0x464D, {0xB6, 0x2A, 0x57, 0x14, 0x2C, 0x58, 0xB9, 0xEE}};
// {5EF9D731-6286-480C-9084-7EED19371A70}
inline constexpr IID IID_IKvWindowElement = {
    0x5EF9D731, 0x6286, 0x480C, {0x90, 0x84, 0x7E, 0xED, 0x19, 0x37, 0x1A, 0x70}};
// {6CCBBC7B-5C0A-49AA-B199-6733FDCD7DD4}
inline constexpr IID IID_IKvEventSource = {
    0x6CCBBC7B, 0x5C0A, 0x49AA, {0xB1, 0x99, 0x67, 0x33, 0xFD, 0xCD, 0x7D, 0xD4}};
// {A280366E-B916-4930-9027-24D7F60134F3}
inline constexpr IID IID_IKvImageElement = {
    0xA280366E, 0xB916, 0x4930, {0x90, 0x27, 0x24, 0xD7, 0xF6, 0x01, 0x34, 0xF3}};
// {CEE5ADED-CDE8-4977-AB89-F83DD988F4B2}
inline constexpr IID IID_IKvTextElement = {
    0xCEE5ADED, 0xCDE8, 0x4977, {0xAB, 0x89, 0xF8, 0x3D, 0xD9, 0x88, 0xF4, 0xB2}};
// {14953172-B8FB-4751-BF4B-85D8C6CA915D}
inline constexpr IID IID_IKvProgressElement = {
    0x14953172, 0xB8FB, 0x4751, {0xBF, 0x4B, 0x85, 0xD8, 0xC6, 0xCA, 0x91, 0x5D}};
// {78B5F698-78D3-46F0-8834-E70176D03440}
inline constexpr IID IID_IKvEventListener = {
    0x78B5F698, 0x78D3, 0x46F0, {0x88, 0x34, 0xE7, 0x01, 0x76, 0xD0, 0x34, 0x40}};
// {F830282F-3599-42C2-83D6-D3F94849F08B}
inline constexpr IID IID_IKvElementDestroyListener = {
    0xF830282F, 0x3599, 0x42C2, {0x83, 0xD6, 0xD3, 0xF9, 0x48, 0x49, 0xF0, 0x8B}};

struct DECLSPEC_NOVTABLE IKvElement : public IUnknown {
  // The listener is told once when the element is destroyed (its window was
  // closed). Adding a listener twice keeps one registration.
  virtual HRESULT STDMETHODCALLTYPE AddDestroyListener(IKvElementDestroyListener* listener) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveDestroyListener(IKvElementDestroyListener* listener) = 0;

 protected:
  ~IKvElement() = default;
};

struct DECLSPEC_NOVTABLE IKvWindowElement : public IUnknown {
  // Hides the window and destroys it with all its elements.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Finds an element of the window by name (S_OK with one reference in
  // *child, or a failure with *child null).
  virtual HRESULT STDMETHODCALLTYPE FindChild(LPCWSTR name, IKvElement** child) = 0;
  // SW_HIDE hides; any other command shows.
  virtual HRESULT STDMETHODCALLTYPE ShowWindow(int command) = 0;
  // Lays the children out and places the window; called once before the
  // window is first shown.
  virtual HRESULT STDMETHODCALLTYPE PrepareLayout() = 0;
  virtual HRESULT STDMETHODCALLTYPE PreparePlacement() = 0;
  // Shows the window with an opening effect (0 = none) and, when activate is
  // non-zero, gives it the focus.
  virtual HRESULT STDMETHODCALLTYPE Present(int effect, BOOL activate) = 0;

 protected:
  ~IKvWindowElement() = default;
};

struct DECLSPEC_NOVTABLE IKvEventSource : public IUnknown {
  // Registers the listener for one event id (a listener registered twice for
  // one id is told once). A negative result means refused.
  virtual HRESULT STDMETHODCALLTYPE RegisterListener(LONG event_id, IKvEventListener* listener) = 0;
  // Removes the listener from every event of the element.
  virtual HRESULT STDMETHODCALLTYPE RemoveListener(IKvEventListener* listener) = 0;

 protected:
  ~IKvEventSource() = default;
};

struct DECLSPEC_NOVTABLE IKvImageElement : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetImage(LPCWSTR source) = 0;

 protected:
  ~IKvImageElement() = default;
};

struct DECLSPEC_NOVTABLE IKvTextElement : public IUnknown {
  // *text is a system-allocated string the caller frees with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE GetText(BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetText(LPCWSTR text) = 0;

 protected:
  ~IKvTextElement() = default;
};

struct DECLSPEC_NOVTABLE IKvProgressElement : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRange(LONG minimum, LONG maximum) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPos(LONG position) = 0;

 protected:
  ~IKvProgressElement() = default;
};

// Implemented by the program. The framework calls it on the thread that
// created the window.
struct DECLSPEC_NOVTABLE IKvEventListener : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnKvEvent(LONG event_id, IUnknown* sender, LONG_PTR param) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnKvNameEvent(LPCSTR event_name, IUnknown* sender, LONG_PTR param) = 0;

 protected:
  ~IKvEventListener() = default;
};

struct DECLSPEC_NOVTABLE IKvElementDestroyListener : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE OnKvElementDestroy(IKvElement* element) = 0;
  // The element left its tree without being destroyed.
  virtual HRESULT STDMETHODCALLTYPE OnKvElementDetach(IKvElement* element) = 0;

 protected:
  ~IKvElementDestroyListener() = default;
};

WIN32_DECLARE_INTERFACE_UUID(IKvElement, IID_IKvElement);
WIN32_DECLARE_INTERFACE_UUID(IKvWindowElement, IID_IKvWindowElement);
WIN32_DECLARE_INTERFACE_UUID(IKvEventSource, IID_IKvEventSource);
WIN32_DECLARE_INTERFACE_UUID(IKvImageElement, IID_IKvImageElement);
WIN32_DECLARE_INTERFACE_UUID(IKvTextElement, IID_IKvTextElement);
WIN32_DECLARE_INTERFACE_UUID(IKvProgressElement, IID_IKvProgressElement);
WIN32_DECLARE_INTERFACE_UUID(IKvEventListener, IID_IKvEventListener);
WIN32_DECLARE_INTERFACE_UUID(IKvElementDestroyListener, IID_IKvElementDestroyListener);
