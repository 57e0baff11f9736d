/*
 * Holds the process-wide state behind Kv elements behind one recursive mutex: a table from ids to
 * live elements, the list of open windows, a counter for the order in which windows are shown, the
 * parsed KV_SCRIPT entries and the trace paths that already failed. Elements register to get their
 * ids. A posted kWmKvEvent that reaches a thread's dispatch window is passed to
 * Element::DeliverPostedEvent, which finds the element by id. KV_SCRIPT supplies scripted button
 * clicks per window, and KV_TRACE names a file that receives trace lines.
 */
#include "kv_runtime.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "kv_element_impl.h"
#include "plinth_util.h"

namespace kv {

namespace {

// Never destroyed: windows that are still open at exit, the presenter thread
// and late callers all keep a valid state to the very end.
struct State {
  std::recursive_mutex lock;
  std::uint64_t next_id = 1;
  std::uint64_t next_shown_order = 1;
  std::unordered_map<std::uint64_t, Element*> elements;
  std::vector<Element*> open_windows;
  // KV_SCRIPT as last read, and which of its entries are used up.
  bool script_read = false;
  std::string script_text;
  struct Entry {
    std::string window;
    std::string button;
    bool used = false;
  };
  std::vector<Entry> script;
  std::set<std::string> trace_failures;
};

State& S() {
  static State* state = new State;
  return *state;
}

// Strips spaces and tabs at both ends; a string of only blanks gives "".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Example: "main:OK, :x, dlg:Yes:No" keeps main/OK and reports the other two entries. Empty
// entries, such as after a trailing comma, are skipped without a message. Every entry starts
// unused, so parsing again resets earlier use.
void ReadScript(State& s, const std::string& text) {
  s.script.clear();
  s.script_text = text;
  s.script_read = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = Trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.find(':');
    const std::string window = colon == std::string::npos ? "" : Trim(entry.substr(0, colon));
    const std::string button = colon == std::string::npos ? "" : Trim(entry.substr(colon + 1));
    if (window.empty() || button.empty() || button.find(':') != std::string::npos) {
      ReportError("KV_SCRIPT: entry \"" + entry + "\" ignored, expected WINDOW:BUTTON");
      continue;
    }
    s.script.push_back({window, button, false});
  }
}

LRESULT CALLBACK DispatchWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // wparam carries the element id and lparam the event id; every other message gets default
  // handling.
  if (msg == kWmKvEvent) {
    Element::DeliverPostedEvent(static_cast<std::uint64_t>(wparam), static_cast<LONG>(lparam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

std::recursive_mutex& StateLock() { return S().lock; }

// Like the helpers below, this takes no lock itself. Ids start at 1 and only grow, so no id is
// handed out twice.
std::uint64_t RegisterElement(Element* element) {
  State& s = S();
  const std::uint64_t id = s.next_id++;
  s.elements[id] = element;
  return id;
}

// After this, a posted event carrying the id finds no element.
void UnregisterElement(std::uint64_t id) { S().elements.erase(id); }

Element* LookupElement(std::uint64_t id) {
  auto& elements = S().elements;
  auto it = elements.find(id);
  return it == elements.end() ? nullptr : it->second;
}

void AddOpenWindow(Element* window) { S().open_windows.push_back(window); }

void RemoveOpenWindow(Element* window) {
  auto& w = S().open_windows;
  // Removes every entry for the window; a window that is not listed is ignored.
  w.erase(std::remove(w.begin(), w.end(), window), w.end());
}

const std::vector<Element*>& OpenWindows() { return S().open_windows; }

std::uint64_t NextShownOrder() { return S().next_shown_order++; }

// Each line reopens the file in append mode and closes it afterwards, under the state lock, so
// lines from different threads do not mix. An unset or empty KV_TRACE turns tracing off.
void TraceLine(const std::string& line) {
  const char* path = std::getenv("KV_TRACE");
  if (!path || !*path) return;
  StateGuard guard(StateLock());
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    // trace_failures makes each failing path get reported only once.
    if (S().trace_failures.insert(path).second) ReportError(std::string("KV_TRACE: cannot open ") + path);
    return;
  }
  const std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) {
      if (S().trace_failures.insert(path).second) ReportError(std::string("KV_TRACE: cannot write ") + path);
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Parses KV_SCRIPT again whenever its text differs from what was last parsed. The first unused
// entry for the window wins and is used up: with "w:OK,w:Cancel", the first call for w yields OK,
// the second Cancel and the third false.
bool TakeScriptedClick(const std::string& window, std::string* button) {
  State& s = S();
  const char* text = std::getenv("KV_SCRIPT");
  const std::string now = text ? text : "";
  if (!s.script_read || now != s.script_text) ReadScript(s, now);
  for (State::Entry& e : s.script) {
    if (!e.used && e.window == window) {
      e.used = true;
      *button = e.button;
      return true;
    }
  }
  return false;
}

HWND DispatchWindowOfThisThread(std::string* error) {
  // The class is registered once per process; later calls reuse that atom, even when registration
  // failed.
  static const ATOM atom = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DispatchWindowProc;
    wc.lpszClassName = L"KvDispatchWindow";
    return RegisterClassExW(&wc);
  }();
  // Each thread gets one message-only window (parent HWND_MESSAGE), so events posted to it run on
  // that thread; the window is made again if it was destroyed.
  thread_local HWND hwnd = nullptr;
  if (hwnd && IsWindow(hwnd)) return hwnd;
  if (!atom) {
    *error = "cannot register the event window class";
    return nullptr;
  }
  hwnd = CreateWindowExW(0, L"KvDispatchWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!hwnd) *error = "cannot create the event window of this thread";
  return hwnd;
}

std::string ResourceDir() { return Util::CoreCenter::GetResourceDir(); }

void ReportError(const std::string& message) { std::fprintf(stderr, "kv: %s\n", message.c_str()); }

}  // namespace kv
