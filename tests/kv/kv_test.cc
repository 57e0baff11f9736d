// The Kv stand-in's contract: layouts, element identity and state, trace
// lines, scripted clicks on the window's thread, destroy notifications.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kv/kv.h"
#include "kv_test_support.h"
#include "oleauto.h"

namespace {

using kvtest::LoadPackage;
using kvtest::Pump;
using kvtest::ReadLines;
using kvtest::ScopedEnv;
using kvtest::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Counts what the framework tells it; records the thread of each event.
class RecordingListener final : public IKvEventListener, public IKvElementDestroyListener {
 public:
  // Records one call to OnKvEvent: the event id, the sender pointer and the thread the call ran
  // on.
  struct Event {
    LONG id;
    IUnknown* sender;
    DWORD thread;
  };
  std::vector<Event> events;
  std::vector<IKvElement*> destroyed;
  // Runs inside OnKvEvent after the event is recorded, so a test can act, for example by closing
  // the window, in the middle of dispatch.
  std::function<void()> on_event;
  // Starts at 1 for the stack owner. Tests check it is back to 1 to show that every reference the
  // framework took has been released.
  LONG refs = 1;

  // Clears *out first, so a failed query leaves null. Both interfaces resolve to this object, and
  // AddRef happens only on success.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IKvEventListener)) *out = static_cast<IKvEventListener*>(this);
    if (IsEqualIID(iid, IID_IKvElementDestroyListener)) *out = static_cast<IKvElementDestroyListener*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts down and never deletes, because the object is owned by the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  // The dispatch methods are unused; they all return E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OnKvEvent(LONG id, IUnknown* sender, LONG_PTR) override {
    events.push_back({id, sender, GetCurrentThreadId()});
    if (on_event) on_event();
    return S_OK;
  }
  // Name events are accepted and ignored.
  HRESULT STDMETHODCALLTYPE OnKvNameEvent(LPCSTR, IUnknown*, LONG_PTR) override { return S_OK; }
  // Stores the raw pointer without AddRef, only for comparison.
  HRESULT STDMETHODCALLTYPE OnKvElementDestroy(IKvElement* element) override {
    destroyed.push_back(element);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnKvElementDetach(IKvElement*) override { return S_OK; }

  IKvEventListener* events_if() { return this; }
  IKvElementDestroyListener* destroy_if() { return this; }
};

template <class T>
T* Query(IUnknown* from) {
  // Returns null when from is null or does not answer T. On success the caller owns one reference
  // and must Release it.
  T* out = nullptr;
  if (from) from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&out));
  return out;
}

// Two windows both contain a button named "ok", so child names are scoped per window. The bar's
// pos of 3 is still the position after the later SetRange(0, 1000).
constexpr char kTestLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<xtml>
  <window name="Main" title="Test">
    <image name="logo" src="platformres:a.png"/>
    <text name="label">Hello</text>
    <text name="hidden" visible="false">Template text</text>
    <progress name="bar" min="0" max="10" pos="3"/>
    <button name="ok">OK</button>
    <button name="cancel">Cancel</button>
  </window>
  <window name="Other">
    <button name="ok">OK</button>
  </window>
</xtml>
)";

// Each test writes kTestLayout to res/test.xml and loads a package whose resource folder is res.
class KvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res_ = dir_.path() + "/res";
    dir_.Write("res/test.xml", kTestLayout);
    LoadPackage(dir_, res_);
  }

  // A window of res/test.xml as IKvWindowElement (one reference).
  IKvWindowElement* Open(const wchar_t* name) {
    // References take the form platformxtml:FILE|ELEMENT, and ELEMENT must name a top-level
    // window.
    std::wstring ref = std::wstring(L"platformxtml:test.xml|") + name;
    IKvElement* element = nullptr;
    EXPECT_EQ(Util::Kv::RawCreateKvElementByXtml(ref.data(), &element, nullptr, nullptr, 0), S_OK);
    IKvWindowElement* window = Query<IKvWindowElement>(element);
    // The creation reference is dropped after Query has taken its own, leaving the caller exactly
    // one. A failed create yields null.
    if (element) element->Release();
    return window;
  }
  // Returns a referenced child, or null if FindChild fails; the HRESULT is not checked.
  static IKvElement* Child(IKvWindowElement* window, const wchar_t* name) {
    IKvElement* child = nullptr;
    window->FindChild(name, &child);
    return child;
  }

  TempDir dir_;
  std::string res_;
  // Sets KV_SCRIPT empty for every test, so no clicks are scripted unless a test sets its own
  // script.
  ScopedEnv no_presenter_{"KV_SCRIPT", ""};
};

// Each bad reference or layout must return E_FAIL, set no element, and print its reason on stderr.
TEST_F(KvTest, BadInputFailsWithAMessageAndNoElement) {
  struct Case {
    const char* what;
    const char* file;  // written to res/ unless null
    const char* content;
    const wchar_t* reference;
    const char* message;
  };
  const Case cases[] = {
      {"missing file", nullptr, nullptr, L"platformxtml:absent.xml|Main", "cannot open"},
      {"unknown window", nullptr, nullptr, L"platformxtml:test.xml|Nope", "no window named \"Nope\""},
      {"child named", nullptr, nullptr, L"platformxtml:test.xml|ok", "no window named \"ok\""},
      {"no scheme", nullptr, nullptr, L"test.xml|Main", "must start with"},
      {"other scheme", nullptr, nullptr, L"platformres:test.xml|Main", "must start with"},
      {"no bar", nullptr, nullptr, L"platformxtml:test.xml", "FILE|ELEMENT"},
      {"two bars", nullptr, nullptr, L"platformxtml:test.xml|Main|x", "FILE|ELEMENT"},
      {"no element", nullptr, nullptr, L"platformxtml:test.xml|", "both a file and an element"},
      {"no file", nullptr, nullptr, L"platformxtml:|Main", "both a file and an element"},
      {"escapes the folder", nullptr, nullptr, L"platformxtml:..\\test.tpc|Main", "inside the resource folder"},
      {"absolute path", nullptr, nullptr, L"platformxtml:/etc/passwd|Main", "relative"},
      {"not XML", "bad.xml", "<xtml><window name=\"Main\">", L"platformxtml:bad.xml|Main", "not a valid layout"},
      {"empty file", "bad.xml", "", L"platformxtml:bad.xml|Main", "not a valid layout"},
      {"wrong root", "bad.xml", "<layout/>", L"platformxtml:bad.xml|Main", "root element is not <xtml>"},
      {"unknown kind", "bad.xml", "<xtml><window name=\"Main\"><slider name=\"s\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "unknown element <slider>"},
      {"nested window", "bad.xml", "<xtml><window name=\"Main\"><window name=\"In\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "inside another window"},
      {"top is no window", "bad.xml", "<xtml><button name=\"Main\"/></xtml>", L"platformxtml:bad.xml|Main",
       "is not a <window>"},
      {"unnamed window", "bad.xml", "<xtml><window/></xtml>", L"platformxtml:bad.xml|Main", "without a name"},
      {"twice the same child", "bad.xml",
       "<xtml><window name=\"Main\"><text name=\"a\"/><button name=\"a\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "\"a\" is used twice"},
      {"twice the same window", "bad.xml", "<xtml><window name=\"Main\"/><window name=\"Main\"/></xtml>",
       L"platformxtml:bad.xml|Main", "used twice"},
      {"bad number", "bad.xml", "<xtml><window name=\"Main\"><progress name=\"p\" max=\"1e3\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "max must be a 32-bit integer"},
      {"number too big", "bad.xml",
       "<xtml><window name=\"Main\"><progress name=\"p\" max=\"4294967296\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "max must be a 32-bit integer"},
      {"bad flag", "bad.xml", "<xtml><window name=\"Main\"><text name=\"t\" visible=\"maybe\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "visible must be true or false"},
      {"unknown attribute", "bad.xml", "<xtml><window name=\"Main\"><text name=\"t\" src=\"x\"/></window></xtml>",
       L"platformxtml:bad.xml|Main", "unknown attribute src"},
      {"children in a leaf", "bad.xml",
       "<xtml><window name=\"Main\"><button name=\"b\"><text/></button></window></xtml>",
       L"platformxtml:bad.xml|Main", "cannot contain <text>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases with a file overwrite res/bad.xml, so each one reads only its own content.
    if (c.file) dir_.Write(std::string("res/") + c.file, c.content);
    std::wstring ref = c.reference;
    // Pre-set to a non-null value so the check below proves that failure writes nullptr.
    IKvElement* element = reinterpret_cast<IKvElement*>(0x1);
    ::testing::internal::CaptureStderr();
    const HRESULT hr = Util::Kv::RawCreateKvElementByXtml(ref.data(), &element, nullptr, nullptr, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(element, nullptr);
    EXPECT_THAT(err, HasSubstr(c.message));
  }
  // A null reference with a null out-pointer gives E_POINTER rather than E_FAIL.
  EXPECT_EQ(Util::Kv::RawCreateKvElementByXtml(nullptr, nullptr, nullptr, nullptr, 0), E_POINTER);
}

TEST_F(KvTest, NothingLoadsWithoutAPlatformPackage) {
  // With the package unloaded, even a valid reference fails with E_FAIL and a message.
  Util::Misc::OnExitCoreCenter();  // unloads the package
  std::wstring ref = L"platformxtml:test.xml|Main";
  IKvElement* element = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Util::Kv::RawCreateKvElementByXtml(ref.data(), &element, nullptr, nullptr, 0), E_FAIL);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("no platform package"));
  EXPECT_EQ(element, nullptr);
}

TEST_F(KvTest, ShippedLayoutsHaveEveryElementTheWindowsUse) {
  // Loads the shipped resources in place of the test layout.
  LoadPackage(dir_, kvtest::ShippedResources());
  struct Case {
    const wchar_t* reference;
    std::vector<std::pair<const wchar_t*, const IID*>> children;
  };
  // Lists each window that must exist, with each child and one interface that child must answer;
  // buttons are checked through IKvEventSource.
  const Case cases[] = {
      {L"platformxtml:UpdateNotifyWnd.xml|UpdateAlreadyNew",
       {{L"GuideImage", &IID_IKvImageElement},
        {L"alreadyNew", &IID_IKvTextElement},
        {L"updateVersion", &IID_IKvTextElement},
        {L"iSeeBtn", &IID_IKvEventSource}}},
      {L"platformxtml:UpdateNotifyWnd.xml|UpdateProgressWnd",
       {{L"GuideImage", &IID_IKvImageElement}, {L"updateProgress", &IID_IKvProgressElement}}},
      {L"platformxtml:UpdateNotifyWnd.xml|CheckUpdateError",
       {{L"confirmBtn", &IID_IKvEventSource}, {L"closeBtn", &IID_IKvEventSource}}},
      {L"platformxtml:OutlookHelperErrorWnd.xml|OutlookHelperErrorWnd",
       {{L"retryBtn", &IID_IKvEventSource}, {L"cancelBtn", &IID_IKvEventSource}, {L"closeBtn", &IID_IKvEventSource}}},
  };
  for (const Case& c : cases) {
    std::wstring ref = c.reference;
    SCOPED_TRACE(std::string(ref.begin(), ref.end()));
    IKvElement* element = nullptr;
    ASSERT_EQ(Util::Kv::RawCreateKvElementByXtml(ref.data(), &element, nullptr, nullptr, 0), S_OK);
    IKvWindowElement* window = Query<IKvWindowElement>(element);
    ASSERT_NE(window, nullptr);
    for (const auto& [name, iid] : c.children) {
      IKvElement* child = Child(window, name);
      ASSERT_NE(child, nullptr) << std::wstring(name).size();
      IUnknown* wanted = nullptr;
      EXPECT_EQ(child->QueryInterface(*iid, reinterpret_cast<void**>(&wanted)), S_OK);
      if (wanted) wanted->Release();
      // The child and the queried interface are released separately, since each holds its own
      // reference.
      child->Release();
    }
    // Each window is closed before its references are dropped.
    window->Close();
    window->Release();
    element->Release();
  }
  // The version text is what the up-to-date view shows; it must say something.
  std::wstring ref = L"platformxtml:UpdateNotifyWnd.xml|UpdateAlreadyNew";
  IKvElement* element = nullptr;
  ASSERT_EQ(Util::Kv::RawCreateKvElementByXtml(ref.data(), &element, nullptr, nullptr, 0), S_OK);
  IKvWindowElement* window = Query<IKvWindowElement>(element);
  IKvElement* version = Child(window, L"updateVersion");
  IKvTextElement* text = Query<IKvTextElement>(version);
  BSTR value = nullptr;
  ASSERT_EQ(text->GetText(&value), S_OK);
  // The shipped version text must be longer than 10 characters.
  EXPECT_GT(SysStringLen(value), 10u);
  SysFreeString(value);
  text->Release();
  version->Release();
  window->Close();
  window->Release();
  element->Release();
}

TEST_F(KvTest, ElementsKeepOneIdentityAndAnswerTheirKindsInterfaces) {
  IKvWindowElement* window = Open(L"Main");
  ASSERT_NE(window, nullptr);
  struct Case {
    const wchar_t* name;
    std::vector<const IID*> has;
    std::vector<const IID*> lacks;
  };
  // Lists what each element kind answers and what it must refuse: images are also event sources,
  // and buttons are both event sources and text elements.
  const Case cases[] = {
      {L"logo", {&IID_IKvImageElement, &IID_IKvEventSource}, {&IID_IKvTextElement, &IID_IKvProgressElement}},
      {L"label", {&IID_IKvTextElement}, {&IID_IKvImageElement, &IID_IKvWindowElement}},
      {L"bar", {&IID_IKvProgressElement}, {&IID_IKvTextElement}},
      {L"ok", {&IID_IKvEventSource, &IID_IKvTextElement}, {&IID_IKvProgressElement, &IID_IKvWindowElement}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.name).size());
    IKvElement* first = Child(window, c.name);
    IKvElement* second = Child(window, c.name);
    ASSERT_NE(first, nullptr);
    // Both lookups return the same pointer, one element per name. Each lookup adds a reference, so
    // both are released.
    EXPECT_EQ(first, second);
    for (const IID* iid : c.has) {
      IUnknown* face = nullptr;
      ASSERT_EQ(first->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK);
      // Back to IKvElement from any interface: the same pointer.
      IKvElement* again = Query<IKvElement>(face);
      EXPECT_EQ(again, first);
      again->Release();
      face->Release();
    }
    for (const IID* iid : c.lacks) {
      // Pre-set to a non-null value to prove that E_NOINTERFACE clears the out-pointer.
      void* face = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(first->QueryInterface(*iid, &face), E_NOINTERFACE);
      EXPECT_EQ(face, nullptr);
    }
    first->Release();
    second->Release();
  }
  IKvElement* missing = reinterpret_cast<IKvElement*>(0x1);
  // A failed lookup still writes null to the out-pointer.
  EXPECT_TRUE(FAILED(window->FindChild(L"absent", &missing)));
  EXPECT_EQ(missing, nullptr);
  // Two trees of one layout are separate elements.
  IKvWindowElement* other = Open(L"Main");
  IKvElement* a = Child(window, L"ok");
  IKvElement* b = Child(other, L"ok");
  // Each Open builds a new tree, so the same name yields different elements.
  EXPECT_NE(a, b);
  a->Release();
  b->Release();
  other->Close();
  other->Release();
  window->Close();
  window->Release();
}

TEST_F(KvTest, OperationsKeepStateAndTraceOneLineEach) {
  const std::string trace = dir_.path() + "/trace.txt";
  // While KV_TRACE names a file, each traced operation appends exactly one line to it.
  ScopedEnv env("KV_TRACE", trace);
  IKvWindowElement* window = Open(L"Main");
  ASSERT_NE(window, nullptr);
  IKvElement* label = Child(window, L"label");
  IKvElement* logo = Child(window, L"logo");
  IKvElement* bar = Child(window, L"bar");
  IKvTextElement* text = Query<IKvTextElement>(label);
  IKvImageElement* image = Query<IKvImageElement>(logo);
  IKvProgressElement* progress = Query<IKvProgressElement>(bar);

  BSTR value = nullptr;
  ASSERT_EQ(text->GetText(&value), S_OK);
  EXPECT_EQ(std::wstring(value), L"Hello");
  SysFreeString(value);
  // Text with a newline and non-ASCII letters comes back unchanged. The trace line shows the
  // newline as a space.
  EXPECT_EQ(text->SetText(L"Größe: 2 lines\nsecond"), S_OK);
  ASSERT_EQ(text->GetText(&value), S_OK);
  EXPECT_EQ(std::wstring(value), L"Größe: 2 lines\nsecond");
  SysFreeString(value);

  // PrepareLayout and PreparePlacement succeed but write no trace line.
  EXPECT_EQ(window->PrepareLayout(), S_OK);
  EXPECT_EQ(window->PreparePlacement(), S_OK);
  EXPECT_EQ(window->ShowWindow(SW_SHOW), S_OK);
  EXPECT_EQ(image->SetImage(L"platformres:app\\logo\\logo_vertical_35.png"), S_OK);
  // SetRange traces the current position against the new range (3/1000); SetPos then traces
  // 250/1000.
  EXPECT_EQ(progress->SetRange(0, 1000), S_OK);
  EXPECT_EQ(progress->SetPos(250), S_OK);
  EXPECT_EQ(window->ShowWindow(SW_HIDE), S_OK);
  // Present on a hidden window is traced as a show.
  EXPECT_EQ(window->Present(0, TRUE), S_OK);
  EXPECT_EQ(window->Close(), S_OK);
  // A closed window is gone: nothing changes and nothing is traced.
  EXPECT_EQ(window->Close(), S_FALSE);
  EXPECT_TRUE(FAILED(window->ShowWindow(SW_SHOW)));
  EXPECT_TRUE(FAILED(text->SetText(L"late")));
  EXPECT_TRUE(FAILED(progress->SetPos(1)));

  // The exact sequence of lines. The creation line comes first, and nothing after the close is
  // traced.
  EXPECT_THAT(ReadLines(trace), ElementsAre("create platformxtml:test.xml|Main",
                                            "text Main/label Größe: 2 lines second",
                                            "show Main",
                                            "image Main/logo platformres:app\\logo\\logo_vertical_35.png",
                                            "progress Main/bar 3/1000",
                                            "progress Main/bar 250/1000",
                                            "hide Main",
                                            "show Main",
                                            "close Main"));
  // Every reference taken in this test is released once.
  for (IUnknown* u : std::initializer_list<IUnknown*>{text, image, progress, label, logo, bar, window}) u->Release();
}

TEST_F(KvTest, ScriptedClicksArePostedToTheWindowsThreadOnePerShowing) {
  const std::string trace = dir_.path() + "/trace.txt";
  ScopedEnv env("KV_TRACE", trace);
  // The window uses one entry per showing. The Other entry and the extra space do not stop the
  // first click reaching Main's ok. "bogus" is reported on stderr and "Main:absent" is reported
  // when its showing comes.
  ScopedEnv script("KV_SCRIPT", "Other:ok, Main:ok,Main:cancel,bogus,Main:absent");
  IKvWindowElement* window = Open(L"Main");
  IKvElement* ok = Child(window, L"ok");
  IKvElement* cancel = Child(window, L"cancel");
  IKvElement* label = Child(window, L"label");
  IKvTextElement* text = Query<IKvTextElement>(label);
  RecordingListener listener;
  // The handler writes a trace line of its own: the click line comes first.
  listener.on_event = [&] { text->SetText(L"handled"); };
  for (IKvElement* button : {ok, cancel}) {
    IKvEventSource* source = Query<IKvEventSource>(button);
    EXPECT_EQ(source->RegisterListener(KV_EVENT_CLICK, &listener), S_OK);
    // A second registration of the same listener returns S_FALSE, so each click reaches it only
    // once.
    EXPECT_EQ(source->RegisterListener(KV_EVENT_CLICK, &listener), S_FALSE);  // kept once
    source->Release();
  }
  const DWORD main_thread = GetCurrentThreadId();

  ::testing::internal::CaptureStderr();
  // Shown from another thread: the click still arrives on the main thread.
  std::thread([&] { window->ShowWindow(SW_SHOW); }).join();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("entry \"bogus\" ignored"));
  EXPECT_TRUE(listener.events.empty());  // posted, not called
  Pump();
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].id, KV_EVENT_CLICK);
  EXPECT_EQ(listener.events[0].sender, ok);
  EXPECT_EQ(listener.events[0].thread, main_thread);

  // Showing an already visible window uses no entry.
  window->ShowWindow(SW_SHOW);  // already visible: no entry used
  Pump();
  EXPECT_EQ(listener.events.size(), 1u);

  window->ShowWindow(SW_HIDE);
  // Present after a hide counts as a new showing, so the next entry, cancel, is used.
  window->Present(0, 1);
  Pump();
  ASSERT_EQ(listener.events.size(), 2u);
  EXPECT_EQ(listener.events[1].sender, cancel);

  window->ShowWindow(SW_HIDE);
  ::testing::internal::CaptureStderr();
  window->ShowWindow(SW_SHOW);
  // An entry naming a missing button is reported, uses up its showing, and produces no click.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("\"Main\" has no button \"absent\""));
  window->ShowWindow(SW_HIDE);
  window->ShowWindow(SW_SHOW);  // the script is used up
  Pump();
  EXPECT_EQ(listener.events.size(), 2u);

  const auto lines = ReadLines(trace);
  // The click's trace line precedes the handler's own text line, for each click.
  const std::vector<std::string> expected_order = {"click Main/ok", "text Main/label handled", "click Main/cancel",
                                                   "text Main/label handled"};
  std::vector<std::string> interesting;
  for (const auto& l : lines) {
    if (l.rfind("click", 0) == 0 || l.rfind("text", 0) == 0) interesting.push_back(l);
  }
  EXPECT_EQ(interesting, expected_order);

  window->Close();
  for (IUnknown* u : std::initializer_list<IUnknown*>{text, label, ok, cancel, window}) u->Release();
  // Closing and releasing the buttons gives back every reference the two registrations took.
  EXPECT_EQ(listener.refs, 1);  // the framework let go of the listener
}

TEST_F(KvTest, AClickReachesOnlyAVisibleOpenWindowAndStopsWhenAHandlerClosesIt) {
  ScopedEnv script("KV_SCRIPT", "Main:ok,Main:ok");
  IKvWindowElement* window = Open(L"Main");
  IKvElement* ok = Child(window, L"ok");
  IKvEventSource* source = Query<IKvEventSource>(ok);
  RecordingListener first, second;
  source->RegisterListener(KV_EVENT_CLICK, &first);
  source->RegisterListener(KV_EVENT_CLICK, &second);
  // Also registered for event 4100; a click must not reach it under that id.
  source->RegisterListener(4100, &second);

  // Posted on showing, but hidden before the loop gets to it: dropped.
  window->ShowWindow(SW_SHOW);
  // The entry was used when the window was shown, but the window was hidden before the loop ran,
  // so the click is dropped; the next showing gets the second entry.
  window->ShowWindow(SW_HIDE);
  Pump();
  EXPECT_TRUE(first.events.empty());

  // The first handler closes the window: the second hears nothing.
  first.on_event = [&] { window->Close(); };
  window->ShowWindow(SW_SHOW);
  Pump();
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(second.events.empty());
  // Closing released both listeners' references, including second's extra registration for 4100.
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(second.refs, 1);
  // A destroyed source refuses new listeners with E_FAIL.
  EXPECT_EQ(source->RegisterListener(KV_EVENT_CLICK, &first), E_FAIL);  // destroyed
  source->Release();
  ok->Release();
  // Only released here, because the handler has already closed the window.
  window->Release();
}

TEST_F(KvTest, ClosingDestroysTheTreeAndTellsEachDestroyListenerOnce) {
  IKvWindowElement* window = Open(L"Main");
  IKvElement* self = Query<IKvElement>(window);
  IKvElement* ok = Child(window, L"ok");
  IKvElement* bar = Child(window, L"bar");
  RecordingListener listener, removed;
  // A repeated add returns S_FALSE, so each element reports its destruction to the listener once.
  for (IKvElement* e : {self, ok, bar}) {
    EXPECT_EQ(e->AddDestroyListener(&listener), S_OK);
    EXPECT_EQ(e->AddDestroyListener(&listener), S_FALSE);
  }
  ok->AddDestroyListener(&removed);
  // Removing a listener returns S_OK the first time and S_FALSE when it is no longer present.
  EXPECT_EQ(ok->RemoveDestroyListener(&removed), S_OK);
  EXPECT_EQ(ok->RemoveDestroyListener(&removed), S_FALSE);

  IKvEventSource* source = Query<IKvEventSource>(ok);
  RecordingListener events;
  source->RegisterListener(KV_EVENT_CLICK, &events);
  EXPECT_EQ(window->Close(), S_OK);
  // The window first, then its children in layout order.
  EXPECT_THAT(listener.destroyed, ElementsAre(self, bar, ok));
  EXPECT_TRUE(removed.destroyed.empty());
  EXPECT_EQ(listener.refs, 1);
  // Closing also released the click listener registered on ok.
  EXPECT_EQ(events.refs, 1);
  // Removing from a destroyed element still succeeds (the binding relies on it).
  EXPECT_FALSE(FAILED(source->RemoveListener(&events)));
  IKvElement* gone = reinterpret_cast<IKvElement*>(0x1);
  EXPECT_TRUE(FAILED(window->FindChild(L"ok", &gone)));
  EXPECT_EQ(gone, nullptr);
  // A destroyed element refuses new destroy listeners with E_FAIL.
  EXPECT_EQ(self->AddDestroyListener(&listener), E_FAIL);
  for (IUnknown* u : std::initializer_list<IUnknown*>{source, ok, bar, self, window}) u->Release();
}

// Runs the probe program on a pseudo-terminal, waits for its frame, presses
// a key and returns the probe's exit code and everything it drew.
struct ProbeRun {
  // Stays -1 when the probe did not exit normally, for example when it was killed or ended by a
  // signal.
  int exit_code = -1;
  std::string output;
  // True when the slave terminal has both ECHO and ICANON set after the probe ends.
  bool terminal_restored = false;
};

ProbeRun RunProbeOnTerminal(const std::string& tpc, char key) {
  ProbeRun run;
  // A pseudo-terminal pair. The slave is opened with O_NOCTTY, so the test process does not take
  // it as its controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The slave becomes the probe's stdin and stdout; stderr is inherited unchanged.
  posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
  // After the dup2 calls, the child closes its copies of both original descriptors.
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  std::vector<std::string> env;
  // Drops KV_SCRIPT and KV_TRACE from the probe's environment, so the fixture's empty script and
  // any trace path do not reach it; the click can only come from the key.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("KV_SCRIPT=", 0) != 0 && entry.rfind("KV_TRACE=", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KV_PRESENTER_PROBE;
  std::string arg = tpc;
  // The tpc path is the probe's only argument; the probe returns 3 for any other argument count.
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // A hang guard, not a timing check: a broken presenter must fail the test,
  // not stall it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool pressed = false;
  int status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    // Polls for 50 ms at a time, so output is read and waitpid is checked often.
    if (::poll(&fd, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof(buffer));
      if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    }
    // The key is sent once, after the presenter has drawn "Press a key".
    if (!pressed && run.output.find("Press a key") != std::string::npos) {
      EXPECT_EQ(::write(master, &key, 1), 1);
      pressed = true;
    }
    // WNOHANG keeps the loop from blocking while the probe runs.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
  }
  // On time-out the probe is killed and reaped, and the failure message includes everything it
  // drew.
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the probe did not end; it drew:\n" << run.output;
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  // Read from the slave after the probe has ended: the presenter must have switched echo and
  // canonical input back on.
  termios mode{};
  ::tcgetattr(slave, &mode);
  run.terminal_restored = (mode.c_lflag & ECHO) && (mode.c_lflag & ICANON);
  ::close(slave);
  ::close(master);
  return run;
}

TEST_F(KvTest, TerminalPresenterDrawsVisibleWindowsAndClicksButtonsByKey) {
  // The package file names format 1 and the shipped resource folder.
  const std::string tpc = dir_.Write("probe.tpc", "format=1\nres=" + kvtest::ShippedResources() + "\n");
  const struct {
    char key;
    int exit_code;
  } cases[] = {{'1', 0}, {'2', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ProbeRun run = RunProbeOnTerminal(tpc, c.key);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_THAT(run.output, HasSubstr("Could not check for updates"));
    // The drawn footer pairs each key with its button.
    EXPECT_THAT(run.output, HasSubstr("[1] OK  [2] Close"));
    EXPECT_TRUE(run.terminal_restored);
  }
}

}  // namespace
