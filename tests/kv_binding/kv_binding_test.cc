// The Kv binding's lifetime rules, checked against a scripted framework
// (FakeElement) and against the Kv stand-in with the shipped layouts.
#include <atlbase.h>
#include <atlcom.h>

#include <map>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "../kv/kv_test_support.h"
#include "kv_element_helper.h"
#include "kv_event_listener.h"

namespace {

using kvtest::ScopedEnv;

// An element whose framework side the test drives: it keeps what was
// registered and lets the test fire events and destruction.
class FakeElement final : public IKvElement, public IKvEventSource, public IKvWindowElement {
 public:
  // With is_source false, QueryInterface refuses IKvEventSource, so the element looks like one
  // that cannot take event listeners.
  explicit FakeElement(bool is_source = true) : is_source_(is_source) {}
  // Gives back every reference the fake still holds: one per registered event listener, one per
  // destroy listener and one per child. Children are test-owned objects, so they must still exist
  // when their parent is destroyed.
  ~FakeElement() {
    for (auto& r : listeners) r.second->Release();
    for (auto* l : destroy_listeners) l->Release();
    for (auto& c : children) c.second->Release();
  }

  // IUnknown and IKvElement answer the same pointer. On a miss the out pointer stays null and no
  // reference is added; on a hit exactly one AddRef is taken.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IKvElement)) *out = static_cast<IKvElement*>(this);
    if (IsEqualIID(iid, IID_IKvEventSource) && is_source_) *out = static_cast<IKvEventSource*>(this);
    if (IsEqualIID(iid, IID_IKvWindowElement)) *out = static_cast<IKvWindowElement*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes. refs is only a counter that the tests compare against expected totals.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // owned by the test

  // Each call takes its own reference, so the same listener added twice is stored and held twice.
  HRESULT STDMETHODCALLTYPE AddDestroyListener(IKvElementDestroyListener* l) override {
    l->AddRef();
    destroy_listeners.push_back(l);
    return S_OK;
  }
  // Removes and releases only the first matching entry. S_FALSE means the listener was not stored.
  HRESULT STDMETHODCALLTYPE RemoveDestroyListener(IKvElementDestroyListener* l) override {
    for (auto it = destroy_listeners.begin(); it != destroy_listeners.end(); ++it) {
      if (*it == l) {
        destroy_listeners.erase(it);
        l->Release();
        return S_OK;
      }
    }
    return S_FALSE;
  }
  // A failing register_result refuses the registration before anything is stored or referenced.
  HRESULT STDMETHODCALLTYPE RegisterListener(LONG id, IKvEventListener* l) override {
    if (FAILED(register_result)) return register_result;
    l->AddRef();
    listeners.emplace_back(id, l);
    return S_OK;
  }
  // Every call is counted, refused ones included. On success every registration of that listener
  // is dropped, whatever its event id.
  HRESULT STDMETHODCALLTYPE RemoveListener(IKvEventListener* l) override {
    ++remove_calls;
    if (FAILED(remove_result)) return remove_result;
    for (auto it = listeners.begin(); it != listeners.end();) {
      if (it->second == l) {
        it->second->Release();
        it = listeners.erase(it);
      } else {
        ++it;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
  // A found child is handed out with an added reference. An absent name yields E_FAIL and a null
  // child.
  HRESULT STDMETHODCALLTYPE FindChild(LPCWSTR name, IKvElement** child) override {
    auto it = children.find(name);
    *child = nullptr;
    if (it == children.end()) return E_FAIL;
    it->second->AddRef();
    *child = it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowWindow(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PrepareLayout() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreparePlacement() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Present(int, BOOL) override { return S_OK; }

  // The parent holds one reference per added child, released in its destructor.
  void AddChild(const wchar_t* name, FakeElement* child) {
    child->AddRef();
    children[name] = static_cast<IKvElement*>(child);
  }
  // Sends an event to every listener registered for it, as the framework does.
  HRESULT Fire(LONG id, LONG_PTR param = 0) {
    // The result is the last matching listener's answer, or S_OK when no listener matches the id.
    HRESULT hr = S_OK;
    // Iterates a copy, so a handler that removes listeners during the event does not invalidate
    // the loop.
    auto copy = listeners;
    for (auto& r : copy) {
      if (r.first == id) hr = r.second->OnKvEvent(id, static_cast<IKvElement*>(this), param);
    }
    return hr;
  }
  // Does not clear its own lists. Each destroy listener must unregister itself, and the extra
  // AddRef keeps it alive through its own callback even if that removal releases it.
  HRESULT Destroy() {
    HRESULT hr = S_OK;
    auto copy = destroy_listeners;
    for (auto* l : copy) l->AddRef();
    for (auto* l : copy) {
      hr = l->OnKvElementDestroy(static_cast<IKvElement*>(this));
      l->Release();
    }
    return hr;
  }
  IKvElement* element() { return this; }
  IKvWindowElement* window() { return this; }

  // Starts at 1 for the test's own reference. For example, a child that is attached counts 1 + 1
  // for the parent + 1 for the helper = 3.
  LONG refs = 1;
  HRESULT register_result = S_OK;
  HRESULT remove_result = S_OK;
  int remove_calls = 0;
  std::vector<std::pair<LONG, IKvEventListener*>> listeners;
  std::vector<IKvElementDestroyListener*> destroy_listeners;
  std::map<std::wstring, IKvElement*> children;

 private:
  bool is_source_;
};

// Records the parameter of each call per handler, so tests can check which handler ran and with
// what.
class TestWindow {
 public:
  TestWindow() : helper(this) {}
  void OnA(LONG_PTR param) { a.push_back(param); }
  void OnB(LONG_PTR param) { b.push_back(param); }

  std::vector<LONG_PTR> a, b;
  CKvEventListenerHelper<TestWindow> helper;
};

constexpr LONG kClick = KV_EVENT_CLICK;

// Traced cases: a null parent fails; an absent name fails at FindChild; "label" is not an event
// source; "refusing" rejects registration; only "btn" attaches.
TEST(KvBinding, AttachByNameBindsOnlyAnExistingChildThatTakesTheListener) {
  FakeElement button, plain(/*is_source=*/false), refusing;
  FakeElement parent;  // destroyed first: it releases its children
  refusing.register_result = E_ACCESSDENIED;
  parent.AddChild(L"btn", &button);
  parent.AddChild(L"label", &plain);
  parent.AddChild(L"refusing", &refusing);
  TestWindow w;
  struct Case {
    IKvWindowElement* parent;
    const wchar_t* name;
    bool attached;
  };
  const Case cases[] = {{nullptr, L"btn", false},
                        {parent.window(), L"absent", false},
                        {parent.window(), L"label", false},
                        {parent.window(), L"refusing", false},
                        {parent.window(), L"btn", true}};
  for (const Case& c : cases) {
    // The streamed name length identifies the failing case in the message.
    EXPECT_EQ(w.helper.AttachEventByName(c.parent, c.name, kClick, &TestWindow::OnA), c.attached)
        << std::wstring(c.name).size();
  }
  EXPECT_EQ(button.listeners.size(), 1u);
  EXPECT_EQ(button.destroy_listeners.size(), 1u);
  EXPECT_TRUE(refusing.destroy_listeners.empty());  // nothing stored on refusal
  // 1 for the test + 1 for the parent: the reference from FindChild is given back after the
  // refused registration.
  EXPECT_EQ(refusing.refs, 2);                      // the parent's reference only
  // The helper keeps the reference that FindChild returned for the one attached child.
  EXPECT_EQ(button.refs, 3);                        // parent + the attached list
  EXPECT_FALSE(w.helper.AttachEvent(nullptr, kClick, &TestWindow::OnA));
  // No listener was registered on the refusing element, so the event reaches no handler.
  EXPECT_EQ(refusing.Fire(kClick), S_OK);
  EXPECT_TRUE(w.a.empty());
}

// Handlers are keyed by element and event id together: one's click goes to OnA, one's id 77 and
// two's click go to OnB.
TEST(KvBinding, EventsReachTheHandlerOfTheirElementAndIdOnly) {
  FakeElement one, two;
  TestWindow w;
  ASSERT_TRUE(w.helper.AttachEvent(one.element(), kClick, &TestWindow::OnA));
  ASSERT_TRUE(w.helper.AttachEvent(one.element(), 77, &TestWindow::OnB));
  ASSERT_TRUE(w.helper.AttachEvent(two.element(), kClick, &TestWindow::OnB));

  EXPECT_EQ(one.Fire(kClick, 42), S_OK);
  EXPECT_EQ(w.a, std::vector<LONG_PTR>{42});  // the parameter passes untouched
  EXPECT_TRUE(w.b.empty());
  EXPECT_EQ(two.Fire(kClick, 5), S_OK);
  EXPECT_EQ(w.b, std::vector<LONG_PTR>{5});

  // Ids and senders with no handler: answered S_OK, nothing runs.
  IKvEventListener* listener = one.listeners[0].second;
  FakeElement stranger;
  // 4100 has no handler on this element.
  EXPECT_EQ(listener->OnKvEvent(4100, one.element(), 0), S_OK);
  EXPECT_EQ(listener->OnKvEvent(kClick, stranger.element(), 0), S_OK);
  EXPECT_EQ(listener->OnKvEvent(kClick, nullptr, 0), S_OK);
  // Events addressed by name run no handler and are still answered S_OK.
  EXPECT_EQ(listener->OnKvNameEvent("click", one.element(), 0), S_OK);
  // Only the two earlier fires ran: 42 into a, 5 into b.
  EXPECT_EQ(w.a.size() + w.b.size(), 2u);
}

// A second attach of the same element and id replaces OnA with OnB and adds no element reference,
// but it registers with the framework a second time.
TEST(KvBinding, AttachingAgainReplacesTheHandlerAndKeepsOneReference) {
  FakeElement button;
  TestWindow w;
  ASSERT_TRUE(w.helper.AttachEvent(button.element(), kClick, &TestWindow::OnA));
  ASSERT_TRUE(w.helper.AttachEvent(button.element(), kClick, &TestWindow::OnB));
  EXPECT_EQ(button.refs, 2);  // the test's and the attached list's
  button.Fire(kClick);
  EXPECT_TRUE(w.a.empty());
  // One Fire reaches both framework registrations, and each now resolves to OnB.
  EXPECT_EQ(w.b.size(), 2u);  // registered twice with the framework: both reach OnB
}

TEST(KvBinding, ADestroyedElementIsForgotten) {
  FakeElement button, other;
  TestWindow w;
  ASSERT_TRUE(w.helper.AttachEvent(button.element(), kClick, &TestWindow::OnA));
  ASSERT_TRUE(w.helper.AttachEvent(other.element(), kClick, &TestWindow::OnB));
  // The extra reference keeps the listener object alive so it can still be called after the
  // destroy.
  IKvEventListener* listener = button.listeners[0].second;
  listener->AddRef();

  // The helper's destroy callback removes its event registration and destroy listener and releases
  // its element reference, leaving refs at the test's 1.
  EXPECT_EQ(button.Destroy(), S_OK);
  EXPECT_TRUE(button.listeners.empty());
  EXPECT_TRUE(button.destroy_listeners.empty());
  EXPECT_EQ(button.refs, 1);
  // A new element at the same address starts without handlers.
  EXPECT_EQ(listener->OnKvEvent(kClick, button.element(), 0), S_OK);
  EXPECT_TRUE(w.a.empty());
  other.Fire(kClick);
  EXPECT_EQ(w.b.size(), 1u);  // the others stay bound
  listener->Release();

  // When the framework refuses the removal, the handlers stay.
  FakeElement stubborn;
  // With RemoveListener refused, the helper keeps this element's handlers through the destroy, so
  // the next Fire still reaches OnA.
  stubborn.remove_result = E_FAIL;
  ASSERT_TRUE(w.helper.AttachEvent(stubborn.element(), kClick, &TestWindow::OnA));
  stubborn.Destroy();
  stubborn.Fire(kClick);
  EXPECT_EQ(w.a.size(), 1u);
  // Removal requests are accepted again for the rest of the test.
  stubborn.remove_result = S_OK;
}

// Ending the window's scope removes the registrations and releases the element. The listener
// objects that the test still holds must then refuse every call with E_UNEXPECTED.
TEST(KvBinding, NothingReachesAWindowThatIsGone) {
  FakeElement button;
  IKvEventListener* events = nullptr;
  IKvElementDestroyListener* destroy = nullptr;
  {
    TestWindow w;
    ASSERT_TRUE(w.helper.AttachEvent(button.element(), kClick, &TestWindow::OnA));
    // The framework keeps its own references past the window's end.
    events = button.listeners[0].second;
    destroy = button.destroy_listeners[0];
    events->AddRef();
    destroy->AddRef();
    // While the window lives, a slot without a callback answers E_NOTIMPL.
    EXPECT_EQ(destroy->OnKvElementDetach(button.element()), E_NOTIMPL);
    // A listener built directly on the helper, with no callbacks set, answers E_NOTIMPL to both
    // event kinds.
    ATL::CComPtr<CKvEventListenerHelper<TestWindow>::EventListener> bare(
        new CKvEventListenerHelper<TestWindow>::EventListenerObject(&w.helper));
    EXPECT_EQ(bare->OnKvEvent(kClick, button.element(), 0), E_NOTIMPL);
    EXPECT_EQ(bare->OnKvNameEvent("x", button.element(), 0), E_NOTIMPL);
  }
  // The window's end asked the element to remove its listener at least once.
  EXPECT_GE(button.remove_calls, 1);
  EXPECT_TRUE(button.listeners.empty());
  EXPECT_TRUE(button.destroy_listeners.empty());
  EXPECT_EQ(button.refs, 1);
  EXPECT_EQ(events->OnKvEvent(kClick, button.element(), 0), E_UNEXPECTED);
  EXPECT_EQ(events->OnKvNameEvent("x", button.element(), 0), E_UNEXPECTED);
  EXPECT_EQ(destroy->OnKvElementDestroy(button.element()), E_UNEXPECTED);
  EXPECT_EQ(destroy->OnKvElementDetach(button.element()), E_UNEXPECTED);
  // A count of 0 shows that the test held the last reference of each object.
  EXPECT_EQ(events->Release(), 0u);
  EXPECT_EQ(destroy->Release(), 0u);
}

// For each listener, every interface it offers must lead back to one IUnknown identity. The
// element interfaces and the other listener's interface must be refused.
TEST(KvBinding, ListenersAnswerTheirOwnInterfacesOnly) {
  FakeElement button;
  TestWindow w;
  ASSERT_TRUE(w.helper.AttachEvent(button.element(), kClick, &TestWindow::OnA));
  IUnknown* objects[] = {button.listeners[0].second, button.destroy_listeners[0]};
  const IID* own[] = {&IID_IKvEventListener, &IID_IKvElementDestroyListener};
  for (int i = 0; i < 2; ++i) {
    IUnknown* identity = nullptr;
    ASSERT_EQ(objects[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, own[i]}) {
      IUnknown* face = nullptr;
      EXPECT_EQ(objects[i]->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
      IUnknown* back = nullptr;
      face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
      EXPECT_EQ(back, identity);
      back->Release();
      face->Release();
    }
    // own[1 - i] is the interface of the other listener object. face starts non-null so the test
    // can see that a refusal writes null.
    for (const IID* iid : {&IID_IKvElement, &IID_IKvEventSource, own[1 - i]}) {
      void* face = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(objects[i]->QueryInterface(*iid, &face), E_NOINTERFACE);
      EXPECT_EQ(face, nullptr);
    }
    IDispatch* dispatch = nullptr;
    objects[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    // Preset to 7 so the test can tell that GetTypeInfoCount really wrote the count.
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);  // no type library in this build
    dispatch->Release();
    identity->Release();
  }
}

// Constructing a CAtlExeModuleT registers it as ATL::_pAtlModule, which is checked below.
class CountingModule : public ATL::CAtlExeModuleT<CountingModule> {};

// Creating, attaching and destroying the listeners must leave the module's lock count at 0, both
// while they live and after.
TEST(KvBinding, ListenersNeverTouchTheModuleLockCount) {
  CountingModule module;
  EXPECT_EQ(ATL::_pAtlModule, &module);
  {
    FakeElement button;
    TestWindow w;
    w.helper.AttachEvent(button.element(), kClick, &TestWindow::OnA);
    EXPECT_EQ(module.GetLockCount(), 0);
  }
  EXPECT_EQ(module.GetLockCount(), 0);
}

// An object whose references the test can count.
struct Counted final : IUnknown {
  // Starts at 1 for the test's own reference. on_release runs before the decrement, so it sees the
  // state during a release.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (on_release) on_release();
    return --refs;
  }
  std::function<void()> on_release;
};

TEST(KvBinding, HoldersReleaseAndPoisonTheirSlotOnDestruction) {
  // The top bit of a pointer-sized value: 2^63 on 64-bit builds, 2^31 on 32-bit ones.
  const UINT_PTR half = static_cast<UINT_PTR>(1) << (sizeof(void*) * 8 - 1);
  const UINT_PTR values[] = {0, 1, 0x1234, half - 1, half, half + 8, ~static_cast<UINT_PTR>(0)};
  for (UINT_PTR v : values) {
    // Values below half gain half, and half or above pass unchanged. For example, 0x1234 becomes
    // 0x1234 + half, while half + 8 stays half + 8.
    EXPECT_EQ(ATL::AtlVLPoisonValue(v), v < half ? v + half : v) << v;
  }
  if (sizeof(void*) == 4) {
    EXPECT_EQ(ATL::kVLPoisonOffset, 0x80000000u);
  }

  // The slot is poisoned before the reference goes: a release that calls
  // back into the holder finds the poisoned value.
  Counted object;
  UINT_PTR seen = 0;
  {
    // The holder takes a reference, bringing refs from 1 to 2.
    ATL::CVLComPtr<Counted> holder(&object);
    EXPECT_EQ(object.refs, 2);
    ATL::CVLComPtrBase<Counted>* base = std::addressof(holder);
    // The callback reads the holder's slot through its base class while the holder's destructor is
    // releasing the object.
    object.on_release = [&] { seen = reinterpret_cast<UINT_PTR>(base->p); };
  }
  EXPECT_EQ(object.refs, 1);
  // The slot already held the poisoned address when Release ran.
  EXPECT_EQ(seen, ATL::AtlVLPoisonValue(reinterpret_cast<UINT_PTR>(&object)));
}

// --- with the Kv stand-in and the shipped layouts -----------------------------

class KvBindingWithKv : public ::testing::Test {
 protected:
  // Each test runs with the platform package pointed at the shipped resource folder.
  void SetUp() override { kvtest::LoadPackage(dir_, kvtest::ShippedResources()); }
  kvtest::TempDir dir_;
  // Sets KV_SCRIPT empty for every test in this fixture unless a test sets its own value.
  ScopedEnv no_presenter_{"KV_SCRIPT", ""};
};

class ErrorWindow {
 public:
  ErrorWindow() : helper(this) {}
  ~ErrorWindow() = default;
  void OnRetry(LONG_PTR) { clicks.push_back("retry"); }
  void OnClose(LONG_PTR) {
    clicks.push_back("close");
    // Closing the view from inside its own click handler must be allowed.
    if (view) view->Close();
  }
  std::vector<std::string> clicks;
  ATL::CComPtr<IKvWindowElement> view;  // declared before the helper: released after it
  CKvEventListenerHelper<ErrorWindow> helper;
};

// For each name, QueryKvChildElement succeeds only when the child exists and answers the requested
// interface. The out pointer is set exactly when it succeeds.
TEST_F(KvBindingWithKv, CreatingAndFindingChildrenThroughTheWantedInterface) {
  ATL::CComPtr<IKvWindowElement> view;
  ASSERT_EQ(CreateKvElementByXtml(L"platformxtml:UpdateNotifyWnd.xml|UpdateAlreadyNew", &view), S_OK);
  ASSERT_TRUE(view);
  struct Case {
    const wchar_t* name;
    bool image, text, progress;
  };
  const Case cases[] = {{L"GuideImage", true, false, false},
                        {L"alreadyNew", false, true, false},
                        {L"iSeeBtn", false, true, false},
                        {L"absent", false, false, false}};
  for (const Case& c : cases) {
    ATL::CComPtr<IKvImageElement> image;
    ATL::CComPtr<IKvTextElement> text;
    ATL::CComPtr<IKvProgressElement> progress;
    EXPECT_EQ(QueryKvChildElement(view, c.name, &image), c.image);
    EXPECT_EQ(QueryKvChildElement(view, c.name, &text), c.text);
    EXPECT_EQ(QueryKvChildElement(view, c.name, &progress), c.progress);
    EXPECT_EQ(image.p != nullptr, c.image);
  }
  ATL::CComPtr<IKvTextElement> text;
  // A null view, a null name or a null out pointer each gives false.
  EXPECT_FALSE(QueryKvChildElement<IKvTextElement>(nullptr, L"alreadyNew", &text));
  EXPECT_FALSE(QueryKvChildElement<IKvTextElement>(view, nullptr, &text));
  EXPECT_FALSE(QueryKvChildElement<IKvTextElement>(view, L"alreadyNew", nullptr));

  ATL::CComPtr<IKvWindowElement> bad;
  ::testing::internal::CaptureStderr();
  // stderr is captured around this call to keep the error output out of the test log. The failed
  // create returns E_FAIL and leaves bad null.
  EXPECT_EQ(CreateKvElementByXtml(L"platformxtml:UpdateNotifyWnd.xml|NoSuchView", &bad), E_FAIL);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(bad);
  view->Close();
}

TEST_F(KvBindingWithKv, ScriptedClicksRunTheBoundHandlersAndCloseForgetsTheTree) {
  // Script entries name a view and a button, separated by a comma.
  ScopedEnv script("KV_SCRIPT", "OutlookHelperErrorWnd:retryBtn,OutlookHelperErrorWnd:closeBtn");
  ErrorWindow w;
  ASSERT_EQ(CreateKvElementByXtml(L"platformxtml:OutlookHelperErrorWnd.xml|OutlookHelperErrorWnd", &w.view), S_OK);
  ASSERT_TRUE(w.helper.AttachEventByName(w.view, L"retryBtn", kClick, &ErrorWindow::OnRetry));
  ASSERT_TRUE(w.helper.AttachEventByName(w.view, L"closeBtn", kClick, &ErrorWindow::OnClose));
  // An absent child is not bound and gives false.
  EXPECT_FALSE(w.helper.AttachEventByName(w.view, L"noSuchBtn", kClick, &ErrorWindow::OnClose));
  w.view->ShowWindow(SW_SHOW);
  kvtest::Pump();
  w.view->ShowWindow(SW_HIDE);
  w.view->ShowWindow(SW_SHOW);
  kvtest::Pump();  // close: the window and its buttons are destroyed and forgotten
  // Both scripted buttons reached their handlers, in script order.
  EXPECT_EQ(w.clicks, (std::vector<std::string>{"retry", "close"}));
}

// The click is queued while the window object lives, and it is pumped only after the object and
// its helper are gone.
TEST_F(KvBindingWithKv, AClickPendingWhenTheWindowObjectGoesAwayReachesNothing) {
  ScopedEnv script("KV_SCRIPT", "CheckUpdateError:confirmBtn");
  ATL::CComPtr<IKvWindowElement> view;
  {
    ErrorWindow w;
    ASSERT_EQ(CreateKvElementByXtml(L"platformxtml:UpdateNotifyWnd.xml|CheckUpdateError", &w.view), S_OK);
    ASSERT_TRUE(w.helper.AttachEventByName(w.view, L"confirmBtn", kClick, &ErrorWindow::OnRetry));
    w.view->Present(0, 1);  // the scripted click is now queued
    // This second reference keeps the view alive beyond the window object.
    view = w.view;
  }
  // Exactly one message is dispatched, and no handler runs because the helper went with the window
  // object.
  EXPECT_EQ(kvtest::Pump(), 1);  // delivered to no one
  view->Close();
}

}  // namespace
