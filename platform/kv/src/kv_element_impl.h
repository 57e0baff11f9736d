// One element of a Kv tree. A window owns its children; every element has a
// process-wide id through which posted events find it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv/kv_element.h"
#include "kv_layout.h"
#include "windows.h"

namespace kv {

class Element final : public IKvElement,
                      public IKvEventSource,
                      public IKvWindowElement,
                      public IKvImageElement,
                      public IKvTextElement,
                      public IKvProgressElement {
 public:
  // Builds a window and its children from a layout. The window comes back
  // with one reference for the caller; its events go to dispatch_window.
  static Element* BuildWindow(const LayoutNode& layout, HWND dispatch_window);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IKvElement
  HRESULT STDMETHODCALLTYPE AddDestroyListener(IKvElementDestroyListener* listener) override;
  HRESULT STDMETHODCALLTYPE RemoveDestroyListener(IKvElementDestroyListener* listener) override;

  // IKvEventSource
  HRESULT STDMETHODCALLTYPE RegisterListener(LONG event_id, IKvEventListener* listener) override;
  HRESULT STDMETHODCALLTYPE RemoveListener(IKvEventListener* listener) override;

  // IKvWindowElement
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE FindChild(LPCWSTR name, IKvElement** child) override;
  HRESULT STDMETHODCALLTYPE ShowWindow(int command) override;
  HRESULT STDMETHODCALLTYPE PrepareLayout() override;
  HRESULT STDMETHODCALLTYPE PreparePlacement() override;
  HRESULT STDMETHODCALLTYPE Present(int effect, BOOL activate) override;

  // IKvImageElement
  HRESULT STDMETHODCALLTYPE SetImage(LPCWSTR source) override;

  // IKvTextElement
  HRESULT STDMETHODCALLTYPE GetText(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE SetText(LPCWSTR text) override;

  // IKvProgressElement
  HRESULT STDMETHODCALLTYPE SetRange(LONG minimum, LONG maximum) override;
  HRESULT STDMETHODCALLTYPE SetPos(LONG position) override;

  // Delivers an event posted to the window's thread (called there).
  static void DeliverPostedEvent(std::uint64_t element_id, LONG event_id);

  // Snapshot of the visible windows for the presenter.
  struct ButtonView {
    std::uint64_t id;
    std::wstring caption;
  };
  struct WindowView {
    std::uint64_t id;
    std::uint64_t shown_order;
    std::string name;
    std::wstring title;
    std::vector<std::wstring> lines;  // texts and images, in layout order
    bool has_progress = false;
    LONG minimum = 0, maximum = 0, position = 0;
    std::vector<ButtonView> buttons;
  };
  static std::vector<WindowView> VisibleWindows();
  // Posts a click on a button of a visible window to the window's thread,
  // as a real click is delivered. False when there is no such button.
  static bool PostClick(std::uint64_t button_id);

 private:
  Element(const LayoutNode& layout, Element* window);
  ~Element();

  IKvElement* AsElement() { return static_cast<IKvElement*>(this); }
  bool IsWindow() const { return kind_ == Kind::kWindow; }
  Element* Window() { return IsWindow() ? this : window_; }
  std::string TracePath();  // "WINDOW" or "WINDOW/CHILD"; lock held
  void BecomeVisible();     // lock held
  bool AddRefIfAlive();     // lock held
  bool PostEvent(LONG event_id);  // lock held

  LONG refs_ = 1;
  const std::uint64_t id_;
  const Kind kind_;
  const std::string name_;
  Element* window_;                 // the owning window; null for a window
  std::vector<Element*> children_;  // one reference each (windows only)
  HWND dispatch_window_ = nullptr;  // windows only
  DWORD thread_id_ = 0;             // the creating thread (windows only)

  bool destroyed_ = false;
  bool visible_;
  std::uint64_t shown_order_ = 0;
  std::wstring title_;
  std::wstring text_;
  std::wstring image_;
  LONG minimum_, maximum_, position_;

  struct Registration {
    LONG event_id;
    IKvEventListener* listener;  // one reference
  };
  std::vector<Registration> listeners_;
  std::vector<IKvElementDestroyListener*> destroy_listeners_;  // one reference each
};

}  // namespace kv
