// Binding of Kv element events to member functions of a window class.
//
// A window class embeds a CKvEventListenerHelper<Window> and attaches member
// handlers to its buttons. The helper owns one event listener and one
// destroy listener (reference-counted COM objects that the framework holds
// while they are registered), forgets an element when the framework reports
// it destroyed, and unregisters everything when the window goes away: a
// listener that outlives its helper answers E_UNEXPECTED and calls nothing.
//
// Everything but the listeners' reference counts belongs to the thread that
// runs the message loop.
#pragma once

#include <windows.h>
#include <atlbase.h>
#include <atlcom.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "kv/kv.h"
#include "vl_string.h"

// Base of the callback objects a listener owns.
class FWeakCallback {
 public:
  virtual ~FWeakCallback() {}
};

// ---------------------------------------------------------------------------
// Listener COM classes, instantiated over the helper that owns them.

template <class THelper>
class CKvEventListener
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>,
      public ATL::IDispatchImpl<IKvEventListener, &IID_IKvEventListener, &ATL::CAtlModule::m_libid, 1, 0> {
 public:
  class FOnKvEvent : public FWeakCallback {
   public:
    virtual HRESULT Invoke(LONG event_id, IUnknown* sender, LONG_PTR param) = 0;
  };
  class FOnKvNameEvent : public FWeakCallback {
   public:
    virtual HRESULT Invoke(LPCSTR event_name, IUnknown* sender, LONG_PTR param) = 0;
  };

  BEGIN_COM_MAP(CKvEventListener)
  COM_INTERFACE_ENTRY_IID(IID_IKvEventListener, IKvEventListener)
  COM_INTERFACE_ENTRY_IID(IID_IDispatch, IDispatch)
  END_COM_MAP()

  explicit CKvEventListener(THelper* owner) : owner_(owner) {}
  CKvEventListener(const CKvEventListener&) = delete;
  CKvEventListener& operator=(const CKvEventListener&) = delete;

  HRESULT STDMETHODCALLTYPE OnKvEvent(LONG event_id, IUnknown* sender, LONG_PTR param) override {
    if (!owner_) return E_UNEXPECTED;
    if (!on_event_) return E_NOTIMPL;
    return on_event_->Invoke(event_id, sender, param);
  }
  HRESULT STDMETHODCALLTYPE OnKvNameEvent(LPCSTR event_name, IUnknown* sender, LONG_PTR param) override {
    if (!owner_) return E_UNEXPECTED;
    if (!on_name_event_) return E_NOTIMPL;
    return on_name_event_->Invoke(event_name, sender, param);
  }

  virtual HRESULT FinalConstruct() { return S_OK; }
  virtual void FinalRelease() {}

  THelper* GetOwner() const { return owner_; }
  void SetOwner(THelper* owner) { owner_ = owner; }
  // The listener owns the callbacks; installing one deletes the previous.
  void SetOnKvEvent(FOnKvEvent* callback) {
    delete on_event_;
    on_event_ = callback;
  }
  void SetOnKvNameEvent(FOnKvNameEvent* callback) {
    delete on_name_event_;
    on_name_event_ = callback;
  }

 protected:
  ~CKvEventListener() {
    delete on_event_;
    on_event_ = nullptr;
    delete on_name_event_;
    on_name_event_ = nullptr;
    ATL::AtlVLPoisonPointer(owner_);
  }

 private:
  THelper* owner_;
  FOnKvEvent* on_event_ = nullptr;
  FOnKvNameEvent* on_name_event_ = nullptr;
};

template <class THelper>
class CKvElementDestroyListener
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModelNoCS>,
      public ATL::IDispatchImpl<IKvElementDestroyListener, &IID_IKvElementDestroyListener,
                                &ATL::CAtlModule::m_libid, 1, 0> {
 public:
  class FOnKvElementDestroy : public FWeakCallback {
   public:
    virtual HRESULT Invoke(IKvElement* element) = 0;
  };
  class FOnKvElementDetach : public FWeakCallback {
   public:
    virtual HRESULT Invoke(IKvElement* element) = 0;
  };

  BEGIN_COM_MAP(CKvElementDestroyListener)
  COM_INTERFACE_ENTRY_IID(IID_IKvElementDestroyListener, IKvElementDestroyListener)
  COM_INTERFACE_ENTRY_IID(IID_IDispatch, IDispatch)
  END_COM_MAP()

  explicit CKvElementDestroyListener(THelper* owner) : owner_(owner) {}
  CKvElementDestroyListener(const CKvElementDestroyListener&) = delete;
  CKvElementDestroyListener& operator=(const CKvElementDestroyListener&) = delete;

  HRESULT STDMETHODCALLTYPE OnKvElementDestroy(IKvElement* element) override {
    if (!owner_) return E_UNEXPECTED;
    if (!on_destroy_) return E_NOTIMPL;
    return on_destroy_->Invoke(element);
  }
  HRESULT STDMETHODCALLTYPE OnKvElementDetach(IKvElement* element) override {
    if (!owner_) return E_UNEXPECTED;
    if (!on_detach_) return E_NOTIMPL;
    return on_detach_->Invoke(element);
  }

  virtual HRESULT FinalConstruct() { return S_OK; }
  virtual void FinalRelease() {}

  THelper* GetOwner() const { return owner_; }
  void SetOwner(THelper* owner) { owner_ = owner; }
  void SetOnKvElementDestroy(FOnKvElementDestroy* callback) {
    delete on_destroy_;
    on_destroy_ = callback;
  }

 protected:
  ~CKvElementDestroyListener() {
    delete on_destroy_;
    on_destroy_ = nullptr;
    delete on_detach_;
    on_detach_ = nullptr;
    ATL::AtlVLPoisonPointer(owner_);
  }

 private:
  THelper* owner_;
  FOnKvElementDestroy* on_destroy_ = nullptr;
  FOnKvElementDetach* on_detach_ = nullptr;  // no one binds detaching
};

// ---------------------------------------------------------------------------
// Callbacks that call a member of the helper with the arguments unchanged.

template <class THelper, class TCallback, class TListener>
class OnKvEventRawMethod : public TCallback {
 public:
  typedef HRESULT (THelper::*Method)(LONG event_id, IUnknown* sender, LONG_PTR param);
  OnKvEventRawMethod(THelper* helper, Method method) : helper_(helper), method_(method) {}
  HRESULT Invoke(LONG event_id, IUnknown* sender, LONG_PTR param) override {
    return (helper_->*method_)(event_id, sender, param);
  }

 private:
  THelper* helper_;
  Method method_;
};

template <class THelper, class TCallback, class TListener>
class OnKvNameEventRawMethod : public TCallback {
 public:
  typedef HRESULT (THelper::*Method)(LPCSTR event_name, IUnknown* sender, LONG_PTR param);
  OnKvNameEventRawMethod(THelper* helper, Method method) : helper_(helper), method_(method) {}
  HRESULT Invoke(LPCSTR event_name, IUnknown* sender, LONG_PTR param) override {
    return (helper_->*method_)(event_name, sender, param);
  }

 private:
  THelper* helper_;
  Method method_;
};

template <class THelper, class TCallback, class TListener>
class OnKvElementDestroyRawMethod : public TCallback {
 public:
  typedef HRESULT (THelper::*Method)(IKvElement* element);
  OnKvElementDestroyRawMethod(THelper* helper, Method method) : helper_(helper), method_(method) {}
  HRESULT Invoke(IKvElement* element) override { return (helper_->*method_)(element); }

 private:
  THelper* helper_;
  Method method_;
};

// ---------------------------------------------------------------------------
// The COM object around a listener: its owner comes in through the
// constructor; the count starts at 0 and never touches the module's lock.

template <class Base, class TParam>
class CParamComObjectNoLock final : public Base {
 public:
  explicit CParamComObjectNoLock(TParam* param) : Base(param) { Base::FinalConstruct(); }
  CParamComObjectNoLock(const CParamComObjectNoLock&) = delete;
  CParamComObjectNoLock& operator=(const CParamComObjectNoLock&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return this->_InternalQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = this->InternalRelease();
    if (left == 0) {
      // A reference taken and dropped while the object goes away must not
      // bring the count to zero a second time.
      this->m_dwRef = static_cast<LONG>(0xC0000001u);
      delete this;
    }
    return left;
  }

 private:
  ~CParamComObjectNoLock() { Base::FinalRelease(); }
};

// ---------------------------------------------------------------------------
// Holders of the helper's reference to each listener.

template <class T>
class CComSinkPtr : public ATL::CVLComPtr<T> {
 public:
  CComSinkPtr() = default;
  explicit CComSinkPtr(T* sink) : ATL::CVLComPtr<T>(sink) {}

  // Connection hooks for sinks that advise a source themselves; the Kv
  // listeners are registered by their helper instead.
  virtual HRESULT Advise() { return S_OK; }
  virtual void Unadvise() {}
};

template <class THelper>
class CKvEventListenerPtr : public CComSinkPtr<CKvEventListener<THelper>> {
 public:
  explicit CKvEventListenerPtr(CKvEventListener<THelper>* listener)
      : CComSinkPtr<CKvEventListener<THelper>>(listener) {}
  // The listener may outlive this holder in the framework's hands: cut it
  // off from the helper before letting go.
  ~CKvEventListenerPtr() override {
    if (this->p) this->p->SetOwner(nullptr);
  }
};

template <class THelper>
class CKvElementDestroyListenerPtr : public CComSinkPtr<CKvElementDestroyListener<THelper>> {
 public:
  explicit CKvElementDestroyListenerPtr(CKvElementDestroyListener<THelper>* listener)
      : CComSinkPtr<CKvElementDestroyListener<THelper>>(listener) {}
  ~CKvElementDestroyListenerPtr() override {
    if (this->p) this->p->SetOwner(nullptr);
  }
};

// ---------------------------------------------------------------------------
// The helper a window class embeds.

template <class TWindow>
class CKvEventListenerHelper {
 public:
  typedef void (TWindow::*EventHandler)(LONG_PTR param);
  typedef void (TWindow::*NameEventHandler)(LPCSTR event_name, IUnknown* sender, LONG_PTR param);

  typedef CKvEventListener<CKvEventListenerHelper> EventListener;
  typedef CKvElementDestroyListener<CKvEventListenerHelper> DestroyListener;
  typedef CParamComObjectNoLock<EventListener, CKvEventListenerHelper> EventListenerObject;
  typedef CParamComObjectNoLock<DestroyListener, CKvEventListenerHelper> DestroyListenerObject;

  explicit CKvEventListenerHelper(TWindow* owner)
      : event_listener_(new EventListenerObject(this)),
        destroy_listener_(new DestroyListenerObject(this)),
        owner_(owner) {
    event_listener_->SetOnKvEvent(
        new OnKvEventRawMethod<CKvEventListenerHelper, typename EventListener::FOnKvEvent, EventListener>(
            this, &CKvEventListenerHelper::DispatchEvent));
    event_listener_->SetOnKvNameEvent(
        new OnKvNameEventRawMethod<CKvEventListenerHelper, typename EventListener::FOnKvNameEvent, EventListener>(
            this, &CKvEventListenerHelper::DispatchNameEvent));
    destroy_listener_->SetOnKvElementDestroy(
        new OnKvElementDestroyRawMethod<CKvEventListenerHelper, typename DestroyListener::FOnKvElementDestroy,
                                        DestroyListener>(this, &CKvEventListenerHelper::OnElementDestroyedCallback));
  }

  CKvEventListenerHelper(const CKvEventListenerHelper&) = delete;
  CKvEventListenerHelper& operator=(const CKvEventListenerHelper&) = delete;

  virtual ~CKvEventListenerHelper() {
    for (IKvElement* element : attached_) {
      IKvEventSource* source = nullptr;
      element->QueryInterface(IID_IKvEventSource, reinterpret_cast<void**>(&source));
      if (source) {
        element->RemoveDestroyListener(destroy_listener_);
        source->RemoveListener(event_listener_);
        source->Release();
      }
    }
    for (IKvElement* element : attached_) element->Release();
    attached_.clear();
    handlers_.clear();
    name_handlers_.clear();
    owner_ = nullptr;
    ATL::AtlVLPoisonPointer(owner_);
    // The holders go next: the destroy listener's, then the event listener's.
  }

  // Calls handler on the window for every event_id event of element.
  // Attaching again under the same element and id replaces the handler.
  bool AttachEvent(IKvElement* element, LONG event_id, EventHandler handler) {
    if (!element) return false;
    IKvEventSource* source = nullptr;
    element->QueryInterface(IID_IKvEventSource, reinterpret_cast<void**>(&source));
    if (!source) return false;
    if (FAILED(source->RegisterListener(event_id, event_listener_))) {
      source->Release();
      return false;
    }
    element->AddDestroyListener(destroy_listener_);
    handlers_[HandlerKey{element, event_id}] = handler;
    if (std::find(attached_.begin(), attached_.end(), element) == attached_.end()) {
      element->AddRef();
      attached_.push_back(element);
    }
    source->Release();
    return true;
  }

  bool AttachEventByName(IKvWindowElement* parent, CVLStringW child_name, LONG event_id, EventHandler handler) {
    if (!parent) return false;
    IKvElement* child = nullptr;
    CVLBSTR name(child_name);
    parent->FindChild(name, &child);
    if (!child) return false;
    const bool attached = AttachEvent(child, event_id, handler);
    child->Release();
    return attached;
  }

  virtual HRESULT DispatchEvent(LONG event_id, IUnknown* sender, LONG_PTR param) {
    if (!owner_) return E_FAIL;
    IKvElement* element = nullptr;
    if (sender) sender->QueryInterface(IID_IKvElement, reinterpret_cast<void**>(&element));
    auto it = handlers_.find(HandlerKey{element, event_id});
    if (it != handlers_.end()) {
      const EventHandler handler = it->second;
      (owner_->*handler)(param);
    }
    if (element) element->Release();
    return S_OK;
  }

  virtual HRESULT DispatchNameEvent(LPCSTR event_name, IUnknown* sender, LONG_PTR param) {
    if (!owner_) return E_FAIL;
    IKvElement* element = nullptr;
    if (sender) sender->QueryInterface(IID_IKvElement, reinterpret_cast<void**>(&element));
    auto it = name_handlers_.find(NameKey(element, event_name));
    if (it != name_handlers_.end()) {
      const NameEventHandler handler = it->second;
      (owner_->*handler)(event_name, sender, param);
    }
    if (element) element->Release();
    return S_OK;
  }

  // The framework destroyed element: forget it and everything bound to it.
  void OnElementDestroyed(IKvElement* element) {
    IKvEventSource* source = nullptr;
    if (element) element->QueryInterface(IID_IKvEventSource, reinterpret_cast<void**>(&source));
    auto it = std::find(attached_.begin(), attached_.end(), element);
    if (it != attached_.end()) {
      attached_.erase(it);
      element->Release();
    }
    if (source) {
      element->RemoveDestroyListener(destroy_listener_);
      if (SUCCEEDED(source->RemoveListener(event_listener_))) {
        for (auto h = handlers_.begin(); h != handlers_.end();) {
          h = h->first.element == element ? handlers_.erase(h) : std::next(h);
        }
      }
      source->Release();
    }
  }

 private:
  // (element, event id). Kept as a pair: a 64-bit pointer leaves no room to
  // pack the id beside it without collisions.
  struct HandlerKey {
    IKvElement* element;
    LONG event_id;
    bool operator==(const HandlerKey& o) const { return element == o.element && event_id == o.event_id; }
  };
  struct HandlerKeyHash {
    size_t operator()(const HandlerKey& k) const {
      const size_t a = std::hash<const void*>()(k.element);
      const size_t b = std::hash<LONG>()(k.event_id);
      return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    }
  };

  static CVLStringA NameKey(IKvElement* element, LPCSTR event_name) {
    CVLStringA key;
    key.Format("%.8llX%s", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(element)),
               event_name ? event_name : "");
    return key;
  }

  HRESULT OnElementDestroyedCallback(IKvElement* element) {
    OnElementDestroyed(element);
    return S_OK;
  }

  CKvEventListenerPtr<CKvEventListenerHelper> event_listener_;
  CKvElementDestroyListenerPtr<CKvEventListenerHelper> destroy_listener_;
  std::unordered_map<HandlerKey, EventHandler, HandlerKeyHash> handlers_;
  std::map<CVLStringA, NameEventHandler> name_handlers_;  // nothing adds entries yet
  TWindow* owner_;
  std::vector<IKvElement*> attached_;  // one reference each
};
