// Terminal presenter: draws the visible windows on standard output and turns
// key presses into button clicks, posted to the window's thread like a real
// click. Runs on a thread of its own from the first window shown until the
// process ends.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv_element_impl.h"
#include "kv_runtime.h"
#include "win32_native.h"

namespace kv {

namespace {

// Every frame row is 62 columns wide: "| ", 58 text columns and " |". The title row and the bottom
// row are padded to the same width.
constexpr size_t kInner = 58;  // text columns inside a window frame
// Keys go to buttons in drawing order across all windows, so at most 35 buttons get one; buttons
// after that are not drawn.
constexpr char kKeys[] = "123456789abcdefghijklmnopqrstuvwxyz";

// Shared by the presenter thread, which draws and reads keys, and by callers of PresenterChanged;
// keys is touched only under keys_lock, and the flags are atomic.
struct Presenter {
  std::atomic<bool> started{false};
  std::atomic<bool> dirty{false};
  std::mutex keys_lock;
  std::vector<std::pair<char, std::uint64_t>> keys;  // as last drawn
  termios saved_mode{};
  std::atomic<bool> mode_changed{false};
};

Presenter& P() {
  static Presenter* presenter = new Presenter;  // outlives every caller
  return *presenter;
}

void RestoreTerminal() {
  Presenter& p = P();
  // The exchange makes the restore happen at most once, whether the atexit handler or a signal
  // handler gets there first.
  if (p.mode_changed.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &p.saved_mode);
}

// Restores the terminal, puts back the default action and raises the signal again, so the process
// ends the way the signal would have ended it.
void RestoreAndReraise(int sig) {
  Presenter& p = P();
  if (p.mode_changed.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &p.saved_mode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Keys arrive one at a time without echo; Ctrl-C still interrupts, and the
// terminal gets its mode back however the process ends.
void EnterKeyMode() {
  Presenter& p = P();
  termios mode{};
  // If there is no terminal mode to save, nothing is changed and no handler is installed.
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
  p.saved_mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Makes read return after every single byte, with no timeout.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return;
  p.mode_changed = true;
  std::atexit(RestoreTerminal);
  // Only signals still at their default action get the restoring handler; handlers installed
  // elsewhere are left alone.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(sig, RestoreAndReraise);
  }
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "héllo" is 6 bytes but 5
// columns. Every code point counts as one column.
size_t Columns(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Splits a text into lines of at most kInner columns, at blanks where it can.
std::vector<std::string> Wrap(const std::wstring& text) {
  std::vector<std::string> out;
  std::wstring rest = text;
  // Carriage returns and tabs become blanks so each counts as one column; newlines split lines in
  // the loop below.
  for (wchar_t& c : rest) {
    if (c == L'\r' || c == L'\t') c = L' ';
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(L'\n', start);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring line = rest.substr(start, end - start);
    // Long lines are cut at the last blank within the first 58 columns, and that blank is dropped;
    // if there is no blank, or only one at column 0, the line is cut hard at 58.
    while (line.size() > kInner) {
      size_t cut = line.rfind(L' ', kInner);
      if (cut == std::wstring::npos || cut == 0) cut = kInner;
      out.push_back(win32::Utf8FromWide(line.substr(0, cut)));
      line = line.substr(cut == kInner ? cut : cut + 1);
    }
    out.push_back(win32::Utf8FromWide(line));
    start = end + 1;
  }
  return out;
}

std::string Row(const std::string& content) {
  const size_t used = Columns(content);
  // Pads the content to 58 columns; longer content is not cut, so its row sticks out of the frame.
  return "| " + content + std::string(used < kInner ? kInner - used : 0, ' ') + " |\n";
}

// Example: range 0..100 at 25 gives a fraction of 0.25, fills 13 of 51 cells (12.75 rounded) and
// shows " 25%". The bar, "] " and the right-aligned four-column percentage add up to exactly 58
// columns. An empty or reversed range shows 0%, and positions outside the range are clamped.
std::string ProgressBar(LONG minimum, LONG maximum, LONG position) {
  const double span = static_cast<double>(maximum) - minimum;
  double fraction = span > 0 ? (static_cast<double>(position) - minimum) / span : 0.0;
  fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
  const size_t width = kInner - 7;
  const auto filled = static_cast<size_t>(fraction * width + 0.5);
  const int percent = static_cast<int>(fraction * 100 + 0.5);
  std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
  const std::string pct = std::to_string(percent) + "%";
  return bar + std::string(4 - pct.size(), ' ') + pct;
}

void Draw() {
  Presenter& p = P();
  // Drawing works on a snapshot of copies, not on live elements.
  const std::vector<Element::WindowView> windows = Element::VisibleWindows();
  std::vector<std::pair<char, std::uint64_t>> keys;
  std::string out;
  // On a terminal, this moves the cursor home and clears the screen so each frame replaces the
  // last; piped output just gets one frame after another.
  if (::isatty(STDOUT_FILENO)) out += "\x1b[H\x1b[J";
  for (const Element::WindowView& w : windows) {
    std::string title = win32::Utf8FromWide(w.title);
    title = title.empty() ? w.name : title;
    const std::string head = "+- " + title + " ";
    const size_t head_cols = Columns(head);
    // Dashes fill the title row to 62 columns; a title too long for that still gets one dash
    // before the closing '+'.
    out += head + std::string(head_cols < kInner + 3 ? kInner + 3 - head_cols : 1, '-') + "+\n";
    for (const std::wstring& text : w.lines) {
      for (const std::string& line : Wrap(text)) out += Row(line);
    }
    if (w.has_progress) out += Row(ProgressBar(w.minimum, w.maximum, w.position));
    std::string buttons;
    for (const Element::ButtonView& b : w.buttons) {
      if (keys.size() + 1 >= sizeof(kKeys)) break;
      const char key = kKeys[keys.size()];
      keys.emplace_back(key, b.id);
      buttons += std::string(buttons.empty() ? "" : "  ") + "[" + key + "] " + win32::Utf8FromWide(b.caption);
    }
    if (!buttons.empty()) out += Row("") + Row(buttons);
    out += "+" + std::string(kInner + 2, '-') + "+\n";
  }
  if (!keys.empty()) out += "Press a key to click its button.\n";
  {
    std::lock_guard<std::mutex> guard(p.keys_lock);
    // The key map is replaced only after the frame is built, so a key press always maps to the
    // buttons as last drawn.
    p.keys = std::move(keys);
  }
  size_t done = 0;
  // Writes until everything is out; a failed or zero-length write drops the rest of the frame.
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Click(char key) {
  Presenter& p = P();
  std::uint64_t button = 0;
  {
    std::lock_guard<std::mutex> guard(p.keys_lock);
    // A key that matches no drawn button leaves button at 0, and nothing is posted.
    for (const auto& k : p.keys) {
      if (k.first == key) button = k.second;
    }
  }
  if (button) Element::PostClick(button);
}

// Polls stdin in 100 ms steps and redraws at most every 100 ms, and only when dirty was set. The
// loop never returns; the thread is detached.
void Run() {
  Presenter& p = P();
  bool reading = true;
  auto last_draw = std::chrono::steady_clock::time_point{};
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int ready = 0;
    if (reading) {
      ready = ::poll(&fd, 1, 100);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ready > 0) {
      char key = 0;
      const ssize_t n = ::read(STDIN_FILENO, &key, 1);
      if (n == 1) {
        Click(key);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reading = false;  // no more input: keep drawing
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw >= std::chrono::milliseconds(100) && p.dirty.exchange(false)) {
      Draw();
      last_draw = now;
    }
  }
}

}  // namespace

void PresenterStartIfWanted() {
  Presenter& p = P();
  // This quick check skips getenv and isatty once the presenter has started; the exchange below
  // still lets only one caller start the thread.
  if (p.started) return;
  if (std::getenv("KV_SCRIPT") || !::isatty(STDIN_FILENO)) return;
  if (p.started.exchange(true)) return;
  EnterKeyMode();
  // dirty is set so that the first turn of the loop draws straight away.
  p.dirty = true;
  std::thread(Run).detach();
}

void PresenterChanged() {
  Presenter& p = P();
  // Changes before the start are not recorded; the first draw still shows them, since it reads a
  // full snapshot.
  if (p.started) p.dirty = true;
}

}  // namespace kv
