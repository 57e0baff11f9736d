/*
 * Implements one element class behind every interface of a Kv tree. A window owns a reference to
 * each direct child, and all element state is guarded by the one lock from StateLock. Each element
 * is registered by id, so an event posted to the window's dispatch window can find it again when
 * it is delivered. Listener code is always called outside the lock, and the lock is checked again
 * before each call because a handler may close the window or remove listeners. Close marks the
 * whole tree destroyed, notifies and drops every listener, and takes the window out of the
 * open-window table that VisibleWindows reads.
 */
#include "kv_element_impl.h"

#include <algorithm>

#include "kv_runtime.h"
#include "oleauto.h"
#include "win32_native.h"

namespace kv {

namespace {

// A trace line ends at the line's end, so line breaks inside a text become
// blanks.
std::string OneLine(const std::wstring& text) {
  std::string out = win32::Utf8FromWide(text);
  // Both characters are replaced, so a CRLF pair becomes two blanks.
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

template <class Listener>
void ReleaseAll(std::vector<Listener*>& listeners) {
  for (Listener* l : listeners) l->Release();
  listeners.clear();
}

}  // namespace

// A window starts hidden whatever its layout says, so it appears only through ShowWindow or
// Present; other kinds keep the layout's visibility.
Element::Element(const LayoutNode& layout, Element* window)
    : id_(RegisterElement(this)),
      kind_(layout.kind),
      name_(layout.name),
      window_(window),
      visible_(layout.kind == Kind::kWindow ? false : layout.visible),
      title_(layout.title),
      text_(layout.text),
      image_(layout.image),
      minimum_(layout.minimum),
      maximum_(layout.maximum),
      position_(layout.position) {}

// Clearing window_ first leaves any child that outlives this call with no pointer to the freed
// window. Unregistering under the lock makes a later lookup by id miss.
Element::~Element() {
  for (Element* child : children_) {
    child->window_ = nullptr;
    child->Release();
  }
  for (Registration& r : listeners_) r.listener->Release();
  ReleaseAll(destroy_listeners_);
  StateGuard guard(StateLock());
  UnregisterElement(id_);
}

// Built under the lock, so no other thread sees a half-built tree. Only the layout's direct
// children become elements.
Element* Element::BuildWindow(const LayoutNode& layout, HWND dispatch_window) {
  StateGuard guard(StateLock());
  auto* window = new Element(layout, nullptr);
  window->dispatch_window_ = dispatch_window;
  window->thread_id_ = GetCurrentThreadId();
  for (const LayoutNode& c : layout.children) window->children_.push_back(new Element(c, window));
  window->AddRef();  // the open-window table's reference
  AddOpenWindow(window);
  return window;
}

// --- IUnknown ---------------------------------------------------------------

HRESULT Element::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* found = nullptr;
  // IUnknown and IKvElement answer the same pointer, which gives each element one identity. Typed
  // interfaces are answered only for the matching kind; a button answers IKvTextElement for its
  // caption.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IKvElement)) {
    found = static_cast<IKvElement*>(this);
  } else if (IsEqualIID(iid, IID_IKvEventSource)) {
    found = static_cast<IKvEventSource*>(this);
  } else if (IsEqualIID(iid, IID_IKvWindowElement) && kind_ == Kind::kWindow) {
    found = static_cast<IKvWindowElement*>(this);
  } else if (IsEqualIID(iid, IID_IKvImageElement) && kind_ == Kind::kImage) {
    found = static_cast<IKvImageElement*>(this);
  } else if (IsEqualIID(iid, IID_IKvTextElement) && (kind_ == Kind::kText || kind_ == Kind::kButton)) {
    found = static_cast<IKvTextElement*>(this);
  } else if (IsEqualIID(iid, IID_IKvProgressElement) && kind_ == Kind::kProgress) {
    found = static_cast<IKvProgressElement*>(this);
  }
  if (!found) return E_NOINTERFACE;
  // The added reference belongs to the caller, whichever interface was found.
  AddRef();
  *out = found;
  return S_OK;
}

ULONG Element::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG Element::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  // At zero the destructor runs and releases the children this element owns.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Takes a reference only while the count is above zero, using a compare-and-swap retried until no
// other thread changes the count in between. Example: the count reads 1, another thread releases
// it to 0, the swap sees 0, and the loop ends with false.
bool Element::AddRefIfAlive() {
  LONG current = InterlockedExchangeAdd(&refs_, 0);
  while (current > 0) {
    const LONG seen = InterlockedCompareExchange(&refs_, current + 1, current);
    if (seen == current) return true;
    current = seen;
  }
  return false;
}

// --- IKvElement -------------------------------------------------------------

HRESULT Element::AddDestroyListener(IKvElementDestroyListener* listener) {
  if (!listener) return E_POINTER;
  StateGuard guard(StateLock());
  // Close has already notified this element's listeners and will not notify new ones, so
  // registration is refused.
  if (destroyed_) return E_FAIL;
  // A duplicate takes no second reference.
  if (std::find(destroy_listeners_.begin(), destroy_listeners_.end(), listener) != destroy_listeners_.end()) {
    return S_FALSE;
  }
  listener->AddRef();
  destroy_listeners_.push_back(listener);
  return S_OK;
}

HRESULT Element::RemoveDestroyListener(IKvElementDestroyListener* listener) {
  if (!listener) return E_POINTER;
  IKvElementDestroyListener* removed = nullptr;
  {
    StateGuard guard(StateLock());
    auto it = std::find(destroy_listeners_.begin(), destroy_listeners_.end(), listener);
    if (it == destroy_listeners_.end()) return S_FALSE;
    removed = *it;
    destroy_listeners_.erase(it);
  }
  // Released after the lock is left, so no listener code runs while it is held.
  removed->Release();
  return S_OK;
}

// --- IKvEventSource ---------------------------------------------------------

HRESULT Element::RegisterListener(LONG event_id, IKvEventListener* listener) {
  if (!listener) return E_POINTER;
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  // Duplicates are compared as pairs, so one listener may hold one registration per event id.
  for (const Registration& r : listeners_) {
    if (r.event_id == event_id && r.listener == listener) return S_FALSE;
  }
  listener->AddRef();
  listeners_.push_back({event_id, listener});
  return S_OK;
}

HRESULT Element::RemoveListener(IKvEventListener* listener) {
  if (!listener) return E_POINTER;
  std::vector<IKvEventListener*> removed;
  {
    StateGuard guard(StateLock());
    // Moves every registration of this listener to the tail while keeping the others in order. The
    // tail is then collected, one entry per registration, and erased.
    auto keep = std::stable_partition(listeners_.begin(), listeners_.end(),
                                      [&](const Registration& r) { return r.listener != listener; });
    for (auto it = keep; it != listeners_.end(); ++it) removed.push_back(it->listener);
    listeners_.erase(keep, listeners_.end());
  }
  const HRESULT hr = removed.empty() ? S_FALSE : S_OK;
  // Each registration held its own reference, so a listener registered for two ids is released
  // twice.
  ReleaseAll(removed);
  return hr;
}

// --- IKvWindowElement -------------------------------------------------------

HRESULT Element::Close() {
  std::vector<Element*> tree;
  {
    StateGuard guard(StateLock());
    // A second Close does nothing.
    if (destroyed_) return S_FALSE;
    TraceLine("close " + name_);
    visible_ = false;
    tree.push_back(this);
    for (Element* c : children_) tree.push_back(c);
    // Marking the window and its children destroyed under one lock makes every later call on any
    // of them fail. The extra references keep each element alive while listeners run without the
    // lock.
    for (Element* e : tree) {
      e->destroyed_ = true;
      e->AddRef();
    }
    PresenterChanged();
  }
  // The window first, then its children in layout order; each listener is
  // told once, without the lock, so that it may call back.
  for (Element* e : tree) {
    std::vector<IKvElementDestroyListener*> listeners;
    {
      StateGuard guard(StateLock());
      // Copied and referenced, so a listener removed meanwhile stays valid for the rest of this
      // loop.
      listeners = e->destroy_listeners_;
      for (auto* l : listeners) l->AddRef();
    }
    for (auto* l : listeners) {
      {
        StateGuard guard(StateLock());
        const auto& now = e->destroy_listeners_;
        if (std::find(now.begin(), now.end(), l) == now.end()) continue;  // removed meanwhile
      }
      l->OnKvElementDestroy(e->AsElement());
    }
    ReleaseAll(listeners);
    std::vector<Registration> dropped_listeners;
    std::vector<IKvElementDestroyListener*> dropped_destroy;
    {
      StateGuard guard(StateLock());
      // Every registration is swapped out under the lock and released outside it, so a closed
      // element holds no listener references.
      dropped_listeners.swap(e->listeners_);
      dropped_destroy.swap(e->destroy_listeners_);
    }
    for (Registration& r : dropped_listeners) r.listener->Release();
    ReleaseAll(dropped_destroy);
  }
  {
    StateGuard guard(StateLock());
    // The window leaves the table only after all notifications. Whether the tree is then freed
    // depends on references still held by callers.
    RemoveOpenWindow(this);
  }
  for (Element* e : tree) e->Release();
  Release();  // the open-window table's reference
  return S_OK;
}

HRESULT Element::FindChild(LPCWSTR name, IKvElement** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  if (!name) return E_INVALIDARG;
  // Only direct children are searched, an empty name never matches, and the first child with the
  // name wins.
  const std::string wanted = win32::Utf8FromWide(name);
  StateGuard guard(StateLock());
  if (destroyed_ || wanted.empty()) return E_FAIL;
  for (Element* c : children_) {
    if (c->name_ == wanted) {
      c->AddRef();
      *child = c->AsElement();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT Element::ShowWindow(int command) {
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  if (command == SW_HIDE) {
    TraceLine("hide " + name_);
    visible_ = false;
    PresenterChanged();
    return S_OK;
  }
  // Any command other than SW_HIDE, even a repeated one, is traced as a show.
  TraceLine("show " + name_);
  BecomeVisible();
  return S_OK;
}

// Only reports whether the window was destroyed; nothing is laid out.
HRESULT Element::PrepareLayout() {
  StateGuard guard(StateLock());
  return destroyed_ ? E_FAIL : S_OK;
}

HRESULT Element::PreparePlacement() {
  StateGuard guard(StateLock());
  return destroyed_ ? E_FAIL : S_OK;
}

// The effect and activation are ignored; this behaves like ShowWindow with a showing command.
HRESULT Element::Present(int /*effect*/, BOOL /*activate*/) {
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  TraceLine("show " + name_);
  BecomeVisible();
  return S_OK;
}

// Both callers hold the lock. An already visible window only refreshes the presenter, so the shown
// order and a scripted click are taken only on a hidden-to-visible change. Example: with
// KV_SCRIPT=main:ok,main:cancel, the first show of main clicks ok; a hide and a second show click
// cancel.
void Element::BecomeVisible() {
  if (visible_) {
    PresenterChanged();
    return;
  }
  visible_ = true;
  shown_order_ = NextShownOrder();
  std::string button;
  if (TakeScriptedClick(name_, &button)) {
    Element* target = nullptr;
    // When several children share the name, the last one is the target.
    for (Element* c : children_) {
      if (c->name_ == button) target = c;
    }
    if (!target || target->kind_ != Kind::kButton) {
      ReportError("KV_SCRIPT: window \"" + name_ + "\" has no button \"" + button + "\"");
    } else {
      // The click is posted rather than called, so its listeners run later, outside this lock.
      target->PostEvent(KV_EVENT_CLICK);
    }
  }
  PresenterStartIfWanted();
  PresenterChanged();
}

// --- IKvImageElement / IKvTextElement / IKvProgressElement ------------------

HRESULT Element::SetImage(LPCWSTR source) {
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  // A null source is stored as empty, which VisibleWindows leaves out.
  image_ = source ? source : L"";
  TraceLine("image " + TracePath() + " " + OneLine(image_));
  PresenterChanged();
  return S_OK;
}

HRESULT Element::GetText(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  *text = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT Element::SetText(LPCWSTR text) {
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  // A null text is stored as empty; an empty button caption makes VisibleWindows show the button's
  // name instead.
  text_ = text ? text : L"";
  TraceLine("text " + TracePath() + " " + OneLine(text_));
  PresenterChanged();
  return S_OK;
}

HRESULT Element::SetRange(LONG minimum, LONG maximum) {
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  // Neither bound is checked; a minimum above the maximum is stored as given, and the trace line
  // shows only position/maximum.
  minimum_ = minimum;
  maximum_ = maximum;
  TraceLine("progress " + TracePath() + " " + std::to_string(position_) + "/" + std::to_string(maximum_));
  PresenterChanged();
  return S_OK;
}

HRESULT Element::SetPos(LONG position) {
  StateGuard guard(StateLock());
  if (destroyed_) return E_FAIL;
  // The position is not clamped to the range.
  position_ = position;
  TraceLine("progress " + TracePath() + " " + std::to_string(position_) + "/" + std::to_string(maximum_));
  PresenterChanged();
  return S_OK;
}

// --- events -----------------------------------------------------------------

std::string Element::TracePath() {
  // A window, or a child whose window pointer was cleared, is traced by its own name; other
  // children are traced as WINDOW/CHILD.
  if (IsWindow() || !window_) return name_;
  return window_->name_ + "/" + name_;
}

bool Element::PostEvent(LONG event_id) {
  Element* window = Window();
  if (!window || !window->dispatch_window_) {
    ReportError("window \"" + (window ? window->name_ : name_) +
                "\" cannot receive events: its thread has no message queue");
    return false;
  }
  // The message carries the element's id rather than its pointer, so delivery looks the element up
  // again and finds nothing if it was freed in between.
  if (!PostMessageW(window->dispatch_window_, kWmKvEvent, static_cast<WPARAM>(id_), static_cast<LPARAM>(event_id))) {
    ReportError("cannot post an event to the thread of window \"" + window->name_ + "\"");
    return false;
  }
  return true;
}

void Element::DeliverPostedEvent(std::uint64_t element_id, LONG event_id) {
  Element* element = nullptr;
  std::vector<IKvEventListener*> listeners;
  {
    StateGuard guard(StateLock());
    element = LookupElement(element_id);
    // AddRefIfAlive is used because an element can still be registered after its count reached
    // zero, while its destructor waits for this lock.
    if (!element || !element->AddRefIfAlive()) return;
    Element* window = element->Window();
    // Like a real click, an event reaches only a window that is on screen.
    if (!element->destroyed_ && window && window->visible_) {
      if (event_id == KV_EVENT_CLICK) TraceLine("click " + element->TracePath());
      for (const Registration& r : element->listeners_) {
        if (r.event_id == event_id) {
          // Matching listeners are referenced and copied so they can be called after the lock is
          // released.
          r.listener->AddRef();
          listeners.push_back(r.listener);
        }
      }
    }
  }
  for (IKvEventListener* l : listeners) {
    {
      // A handler that ran before may have closed the window or removed
      // this listener; then the event stops here.
      StateGuard guard(StateLock());
      if (element->destroyed_) break;
      bool still = false;
      for (const Registration& r : element->listeners_) still = still || (r.listener == l && r.event_id == event_id);
      if (!still) continue;
    }
    l->OnKvEvent(event_id, element->AsElement(), 0);
  }
  ReleaseAll(listeners);
  // This drops the reference taken by AddRefIfAlive.
  element->Release();
}

// Posts only for a live button on a visible window. Delivery checks this again, because the window
// may be hidden or closed before the message arrives.
bool Element::PostClick(std::uint64_t button_id) {
  StateGuard guard(StateLock());
  Element* button = LookupElement(button_id);
  if (!button || button->kind_ != Kind::kButton || button->destroyed_) return false;
  Element* window = button->Window();
  if (!window || !window->visible_) return false;
  return button->PostEvent(KV_EVENT_CLICK);
}

// Builds copies under the lock so the caller can draw without holding it. Only visible direct
// children contribute, text and images as lines in layout order; if several progress children are
// visible, the last one wins.
std::vector<Element::WindowView> Element::VisibleWindows() {
  std::vector<WindowView> views;
  StateGuard guard(StateLock());
  for (Element* w : OpenWindows()) {
    if (!w->visible_ || w->destroyed_) continue;
    WindowView v;
    v.id = w->id_;
    v.shown_order = w->shown_order_;
    v.name = w->name_;
    v.title = w->title_;
    for (Element* c : w->children_) {
      if (!c->visible_) continue;
      switch (c->kind_) {
        case Kind::kText:
          if (!c->text_.empty()) v.lines.push_back(c->text_);
          break;
        case Kind::kImage:
          if (!c->image_.empty()) v.lines.push_back(L"[image " + c->image_ + L"]");
          break;
        case Kind::kProgress:
          v.has_progress = true;
          v.minimum = c->minimum_;
          v.maximum = c->maximum_;
          v.position = c->position_;
          break;
        case Kind::kButton:
          v.buttons.push_back({c->id_, c->text_.empty() ? win32::WideFromUtf8(c->name_) : c->text_});
          break;
        case Kind::kWindow:
          break;
      }
    }
    views.push_back(std::move(v));
  }
  // Orders windows by when they last became visible, so the most recently shown window comes last.
  std::sort(views.begin(), views.end(),
            [](const WindowView& a, const WindowView& b) { return a.shown_order < b.shown_order; });
  return views;
}

}  // namespace kv
