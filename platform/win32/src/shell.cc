// Shell folders, path helpers, starting files, common controls.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "internal.h"
#include "shellapi.h"
#include "shlobj.h"
#include "shlwapi.h"
#include "win32_native.h"

// Passed to posix_spawn, so a started program inherits this process's environment.
extern char** environ;

namespace {

// ---------------------------------------------------------------- folders

std::string AppDataFolder() {
  // APPDATA is tried first, then XDG_DATA_HOME, then HOME with /.local/share added. Unset or empty
  // variables are skipped, and an empty string means none gave a place.
  for (const char* var : {"APPDATA", "XDG_DATA_HOME"}) {
    const char* v = ::getenv(var);
    if (v && *v) return v;
  }
  const char* home = ::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share";
  return {};
}

// mkdir -p
bool CreateFolders(const std::string& path) {
  // An existing entry that is not a directory fails with ENOTDIR. Otherwise the parent is created
  // first by recursion, so "/a/b" makes "/a" and then "/a/b". The slash > 0 test stops at the
  // root, and EEXIST counts as success when another process made the folder in between.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// The folder's native path and the HRESULT of the lookup.
HRESULT FolderPath(int folder, DWORD flags, std::string* native) {
  // Only CSIDL_APPDATA is served, after the flag bits (such as CSIDL_FLAG_CREATE) are masked off.
  if ((folder & ~CSIDL_FLAG_MASK) != CSIDL_APPDATA || (flags != SHGFP_TYPE_CURRENT && flags != SHGFP_TYPE_DEFAULT)) {
    return E_INVALIDARG;
  }
  *native = AppDataFolder();
  while (native->size() > 1 && native->back() == '/') native->pop_back();
  // Trailing slashes were trimmed first, keeping a lone "/". An empty result means no variable
  // gave a location.
  if (native->empty()) return E_FAIL;
  // The size must stay below MAX_PATH so that the terminator still fits in the caller's buffer.
  if (native->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  struct stat st;
  if (::stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return S_OK;
  // A missing folder is created, parents included, only when CSIDL_FLAG_CREATE is set. Otherwise
  // the path is still filled in and S_FALSE is returned.
  if (folder & CSIDL_FLAG_CREATE) {
    if (!CreateFolders(*native)) return HRESULT_FROM_WIN32(win32::ErrorFromErrno(errno));
    return S_OK;
  }
  return S_FALSE;  // named, but missing
}

// ------------------------------------------------------------------ paths

template <class Char>
bool IsSep(Char c) {
  return c == Char('\\') || c == Char('/');
}

// Resolves "." and ".." parts; separators are kept as written, a trailing one
// stays. A ".." at the start of a relative path is kept, one at a root is
// dropped.
template <class String>
String Canonicalize(const String& path) {
  using Char = typename String::value_type;
  // Example: "C:\a\.\b\..\c\" takes root "C:\", keeps a, drops ".", lets ".." pop b, keeps c, and
  // gives back "C:\a\c\". "..\..\x" stays as written, while "\..\x" becomes "\x".
  if (path.empty()) return path;
  size_t i = 0;
  String root;
  // Only an ASCII letter followed by ':' counts as a drive.
  if (path.size() >= 2 && path[1] == Char(':') &&
      ((path[0] >= Char('A') && path[0] <= Char('Z')) || (path[0] >= Char('a') && path[0] <= Char('z')))) {
    i = 2;  // "C:" or "C:"
    if (i < path.size() && IsSep(path[i])) ++i;
  } else if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    // Two leading separators are kept as a root, so a server path keeps both.
    i = 2;  // "\server"
  } else if (IsSep(path[0])) {
    i = 1;
  }
  root = path.substr(0, i);
  const bool rooted = !root.empty();
  // Each part remembers the separator that followed it, so '/' and '\' come back out as written.
  // The last part, with nothing after it, stores 0.
  struct Part {
    String name;
    Char sep;
  };
  std::vector<Part> parts;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSep(path[j])) ++j;
    Part part{path.substr(i, j - i), j < path.size() ? path[j] : Char(0)};
    while (j < path.size() && IsSep(path[j])) ++j;  // "a\\\b" is "a\b"
    i = j;
    // Empty names, as after a separator right behind the root, and "." parts are dropped.
    if (part.name.empty() || part.name == String(1, Char('.'))) continue;
    if (part.name == String(2, Char('.'))) {
      // ".." pops the previous part unless that part is itself a kept "..".
      if (!parts.empty() && parts.back().name != part.name) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  // path is not empty here, so back() is valid.
  const bool trailing = IsSep(path.back());
  String out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    out += parts[k].name;
    if (k + 1 < parts.size() || trailing) out.push_back(parts[k].sep ? parts[k].sep : Char('\\'));
  }
  return out;
}

// path must hold MAX_PATH characters. Leading separators of more are dropped, one '\' is inserted
// when needed, and the join is canonicalised. Example: "C:\dir" and "\..\x" join to "C:\dir\..\x"
// and give "C:\x". An empty more only canonicalises path.
template <class Char>
BOOL AppendPath(Char* path, const Char* more) {
  using String = std::basic_string<Char>;
  if (!path || !more) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  String joined(path);
  const Char* m = more;
  while (IsSep(*m)) ++m;
  if (!joined.empty() && *m && !IsSep(joined.back())) joined.push_back(Char('\\'));
  joined += m;
  String result = Canonicalize(joined);
  // Nothing has been written yet, so a result that is too long leaves path as it was.
  if (result.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::copy(result.begin(), result.end(), path);
  path[result.size()] = Char(0);
  return TRUE;
}

// ------------------------------------------------------------- processes

// The parameter text becomes the started program's command line, which a
// Windows program's start-up code splits into its arguments: blanks and tabs
// separate arguments outside double quotes; a double quote opens or closes
// a quoted part; 2n backslashes before a double quote give n backslashes
// and the quote keeps its meaning, 2n+1 give n backslashes and a literal
// quote; two double quotes inside a quoted part give one literal quote;
// other backslashes are literal. "" alone is an empty argument.
std::vector<std::string> SplitParameters(const std::string& text) {
  // Example: a "b c" d\"e gives three arguments: a, then b c (the blank is inside quotes), then
  // d"e (one backslash before a quote gives none and a literal quote).
  std::vector<std::string> out;
  std::string cur;
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      // in_argument tells a "" argument, which is pushed as empty, from a run of blanks, which
      // pushes nothing.
      if (in_argument) out.push_back(std::move(cur));
      cur.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (i < text.size() && text[i] == '\\') ++backslashes, ++i;
      const bool before_quote = i < text.size() && text[i] == '"';
      // Backslashes that are not followed by a quote are all kept; before a quote only half are
      // kept.
      cur.append(before_quote ? backslashes / 2 : backslashes, '\\');
      if (before_quote && backslashes % 2 == 1) {
        cur.push_back('"');
        ++i;
      }
    } else if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        cur.push_back('"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      cur.push_back(c);
      ++i;
    }
  }
  if (in_argument) out.push_back(std::move(cur));
  return out;
}

// Tells a missing file from a missing folder. If the parent directory exists, or there is none, as
// for "/x", the file is missing (SE_ERR_FNF); otherwise the path is (SE_ERR_PNF). Example:
// "/a/b/c" checks "/a/b".
INT_PTR NotFound(const std::string& native) {
  std::string parent = native.substr(0, native.find_last_of('/') == std::string::npos ? 0 : native.find_last_of('/'));
  struct stat st;
  if (parent.empty() || (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return SE_ERR_FNF;
  return SE_ERR_PNF;
}

INT_PTR Start(const std::string& file_native, const std::string& parameters, const std::string& dir_native) {
  if (file_native.empty()) return SE_ERR_FNF;
  std::string file = file_native;
  // A relative file is resolved against the current directory, not against dir_native, so the
  // later chdir cannot change which file runs.
  if (file[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return SE_ERR_PNF;
    file = std::string(cwd) + "/" + file;
  }
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return NotFound(file);
    return SE_ERR_ACCESSDENIED;
  }
  // Anything but a regular file, such as a directory, is refused as not a program.
  if (!S_ISREG(st.st_mode)) return ERROR_BAD_FORMAT;
  // A file without the owner's execute bit gets that bit added before it is started. If chmod
  // fails, access is denied.
  if (!(st.st_mode & S_IXUSR) && ::chmod(file.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
    return SE_ERR_ACCESSDENIED;
  }
  if (!dir_native.empty() && (::stat(dir_native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return SE_ERR_PNF;

  // The first argument is the absolute file name, followed by the split parameters.
  std::vector<std::string> args{file};
  for (auto& a : SplitParameters(parameters)) args.push_back(std::move(a));
  std::vector<char*> argv;
  // argv points into the strings in args, so args must stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return SE_ERR_OOM;
  if (!dir_native.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, dir_native.c_str());
  // The started program gets standard input, output and error, nothing else
  // of ours (sockets, databases, log files).
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  switch (rc) {
    case 0: break;
    case ENOENT:
    // These codes come after the file itself passed stat, so when a directory was given the
    // failure is blamed on the path.
    case ENOTDIR: return dir_native.empty() ? SE_ERR_FNF : SE_ERR_PNF;
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOMEM:
    case EAGAIN: return SE_ERR_OOM;
    default: return ERROR_BAD_FORMAT;  // ENOEXEC and the like: not a program
  }
  // The started program runs on independently; reap it when it ends so that
  // it leaves no zombie behind.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // Callers of ShellExecute take any result above 32 as success.
  return 42;
}

}  // namespace

extern "C" {

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD flags, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  // The buffer must hold MAX_PATH wide characters. It is emptied first, so every later failure
  // leaves an empty string.
  path[0] = L'\0';
  std::string native;
  HRESULT hr = FolderPath(folder, flags, &native);
  // E_FAIL from a location that is not set goes on to the empty check; any other failure is
  // returned as it is.
  if (FAILED(hr) && hr != E_FAIL) return hr;
  if (native.empty()) return E_FAIL;
  std::wstring w = win32::WindowsPathFromNative(native);
  // The length is checked again on the converted form, which is what gets copied.
  if (w.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::wmemcpy(path, w.c_str(), w.size() + 1);
  return hr == S_FALSE ? E_FAIL : hr;  // the wide form reports a missing folder as E_FAIL
}

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD flags, LPSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = '\0';
  std::string native;
  HRESULT hr = FolderPath(folder, flags, &native);
  if (FAILED(hr) && hr != E_FAIL) return hr;
  if (native.empty()) return E_FAIL;
  // The path passes through the wide form so that separators become backslashes while the text
  // stays UTF-8. Unlike the wide form, a missing folder returns S_FALSE here.
  std::string a = win32::Utf8FromWide(win32::WindowsPathFromNative(native));
  if (a.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(path, a.c_str(), a.size() + 1);
  return hr;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) { return AppendPath(path, more); }

BOOL PathAppendA(LPSTR path, LPCSTR more) { return AppendPath(path, more); }

// For a directory this returns FILE_ATTRIBUTE_DIRECTORY, a nonzero value, rather than TRUE.
// Backslashes become slashes, but drive letters are not mapped.
BOOL PathIsDirectoryW(LPCWSTR path) {
  if (!path) return FALSE;
  struct stat st;
  const std::string native = win32::NativePath(std::wstring(path));
  if (native.empty() || ::stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  return FILE_ATTRIBUTE_DIRECTORY;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path) return FALSE;
  struct stat st;
  const std::string native = win32::NativePath(std::wstring(path));
  // Any existing entry counts, file or directory. stat follows symbolic links, so a link to
  // nothing counts as missing.
  return !native.empty() && ::stat(native.c_str(), &st) == 0 ? TRUE : FALSE;
}

BOOL PathFileExistsA(LPCSTR path) {
  if (!path) return FALSE;
  // The narrow path is read as UTF-8 and then checked through the wide form.
  return PathFileExistsW(win32::WideFromUtf8(path).c_str());
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
  const std::wstring v = win32::Wide(verb);
  INT_PTR result;
  // Only a null or empty verb, or "open", starts anything. Any other verb returns SE_ERR_NOASSOC
  // and nothing is run.
  if (!v.empty() && v != L"open") {
    result = SE_ERR_NOASSOC;
  } else {
    result = Start(win32::NativePath(win32::Wide(file)), win32::Utf8FromWide(win32::Wide(parameters)),
                   win32::NativePath(win32::Wide(directory)));
  }
  // The call is traced after the attempt, whatever its result.
  win32::TraceCall("ShellExecuteW", win32::Utf8FromWide(win32::Wide(file)));
  return reinterpret_cast<HINSTANCE>(result);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  win32::TraceCall("InitCommonControlsEx");
  if (!init) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // There is nothing to register, so only a null argument is refused.
  return TRUE;
}

}  // extern "C"
