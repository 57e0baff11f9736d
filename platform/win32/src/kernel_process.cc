// Environment, command line and modules of the running process.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device_hooks.h"
#include "internal.h"
#include "win32_kernel.h"
#include "win32_native.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------- environment

std::mutex g_env_mutex;

// PATH is stored natively with ':' separators and converted entries. The shadow remembers the
// Windows string alongside the native string written for it. Reading back can then return the
// caller's exact text, as long as the process environment still holds that native value.
struct ListShadow {
  std::wstring windows_value;  // as the Windows side stored it
  std::string native_value;    // what went into the process environment
};
// Allocated once and never destroyed, like the handle table.
std::map<std::string, ListShadow>& Shadows() {
  static auto* shadows = new std::map<std::string, ListShadow>;
  return *shadows;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Only PATH is matched case-insensitively; other names go to getenv unchanged and so stay
// case-sensitive.
bool IsListVariable(const std::string& name) { return Lower(name) == "path"; }

// "a";b;;c  ->  a:b:c
std::string NativeList(const std::wstring& windows_value) {
  // One empty entry to start, so characters before the first ';' have a place. A quote toggles a
  // mode where ';' is literal, and the quotes themselves are dropped. Empty entries are skipped,
  // so `"a";b;;c` yields entries a, b, "" and c, each passed through NativePath and joined with
  // ':'.
  std::vector<std::wstring> entries(1);
  bool quoted = false;
  for (wchar_t c : windows_value) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back().push_back(c);
    }
  }
  std::string out;
  for (const auto& e : entries) {
    if (e.empty()) continue;
    if (!out.empty()) out.push_back(':');
    out += win32::NativePath(e);
  }
  return out;
}

// a:b  ->  a;b  (with Windows separators inside the entries)
std::wstring WindowsList(const std::string& native_value) {
  // Separators inside entries are converted first; then every ':' becomes ';'.
  std::wstring out = win32::WindowsPathFromNative(native_value);
  std::replace(out.begin(), out.end(), L':', L';');
  return out;
}

// Name and value as they stand in the process environment.
bool ReadVariable(const std::string& name_utf8, std::wstring* value) {
  // Empty names and names containing '=' are refused, and the caller reports them as not found.
  if (name_utf8.empty() || name_utf8.find('=') != std::string::npos) return false;
  std::lock_guard<std::mutex> lock(g_env_mutex);
  const bool list = IsListVariable(name_utf8);
  // Any spelling of PATH, such as "Path", maps to the one "PATH" variable.
  const std::string os_name = list ? "PATH" : name_utf8;
  const char* v = ::getenv(os_name.c_str());
  if (!v) return false;
  if (list) {
    auto it = Shadows().find(os_name);
    // The shadow is used only when the environment still holds exactly what WriteVariable stored.
    // If anything else changed PATH since, the native value is converted afresh.
    if (it != Shadows().end() && it->second.native_value == v) {
      *value = it->second.windows_value;
    } else {
      *value = WindowsList(v);
    }
  } else {
    *value = win32::WideFromUtf8(v);
  }
  return true;
}

BOOL WriteVariable(const std::string& name_utf8, const std::wstring* value) {
  if (name_utf8.empty() || name_utf8.find('=') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool list = IsListVariable(name_utf8);
  const std::string os_name = list ? "PATH" : name_utf8;
  win32::TraceCall("SetEnvironmentVariableW", name_utf8);
  std::lock_guard<std::mutex> lock(g_env_mutex);
  // A null value removes both the variable and its shadow.
  if (!value) {
    Shadows().erase(os_name);
    if (::unsetenv(os_name.c_str()) != 0) {
      win32::SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }
  std::string native = list ? NativeList(*value) : win32::Utf8FromWide(*value);
  if (::setenv(os_name.c_str(), native.c_str(), 1) != 0) {
    win32::SetLastErrorFromErrno();
    return FALSE;
  }
  // Recorded only after setenv succeeded; on failure the environment and the old shadow still
  // agree.
  if (list) Shadows()[os_name] = ListShadow{*value, native};
  return TRUE;
}

// --------------------------------------------------------------- command line

std::wstring QuoteArgument(const std::wstring& arg) {
  // An argument stays bare only if it is non-empty and has no whitespace or quote, so an empty
  // argument becomes "".
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  // Backslashes are counted rather than copied. They are literal unless a quote follows. Before a
  // quote the run is doubled plus one to escape it, so a\"b becomes "a\\\"b". At the end the run
  // is doubled because the closing quote follows, so `a b\` becomes "a b\\".
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring BuildCommandLine() {
  // /proc/self/cmdline holds the arguments separated by NULs. The loop stops at the end of the
  // data, so the trailing NUL adds no empty argument, but "a\0\0b\0" still yields a, an empty
  // argument, and b.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line.push_back(L' ');
    line += QuoteArgument(win32::WideFromUtf8(args[i]));
  }
  return line;
}

// -------------------------------------------------------------------- modules

struct ModuleInfo {
  UINT_PTR base = 0;
  std::string path;  // native; empty for the program itself
  bool is_program = false;
};

// dl_iterate_phdr visits each loaded object; its base is the lowest address of its PT_LOAD
// segments, the load bias plus p_vaddr. Objects without loadable segments are skipped, and the
// first one kept is marked as the program.
std::vector<ModuleInfo> LoadedModules() {
  std::vector<ModuleInfo> modules;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* list = static_cast<std::vector<ModuleInfo>*>(data);
        UINT_PTR lowest = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            lowest = std::min<UINT_PTR>(lowest, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          }
        }
        if (lowest == UINTPTR_MAX) return 0;
        ModuleInfo m;
        m.base = lowest;
        m.is_program = list->empty();  // the program always comes first
        m.path = info->dlpi_name ? info->dlpi_name : "";
        list->push_back(std::move(m));
        return 0;
      },
      &modules);
  return modules;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink neither terminates nor reports the total length, so the byte count builds the string;
  // failure gives an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Basename(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "Kv.dll" -> "kv"; "libkv.so.1" -> "kv"; "ferrule.exe" -> "ferrule".
std::string ModuleStem(const std::string& name) {
  // ".so" must end the name or be followed by '.', which drops version suffixes. "lib" is stripped
  // only if something remains after it. Otherwise a trailing ".dll" and then ".exe" are removed,
  // each only when a stem precedes it.
  std::string s = Lower(Basename(name));
  size_t so = s.find(".so");
  if (so != std::string::npos && (so + 3 == s.size() || s[so + 3] == '.')) {
    s.erase(so);
    if (s.rfind("lib", 0) == 0 && s.size() > 3) s.erase(0, 3);
    return s;
  }
  for (const char* ext : {".dll", ".exe"}) {
    const size_t n = std::char_traits<char>::length(ext);
    if (s.size() > n && s.compare(s.size() - n, n, ext) == 0) s.erase(s.size() - n);
  }
  return s;
}

// A null module selects the program; any other value must equal a module base exactly. The
// program's path comes from /proc/self/exe because its entry carries no name.
bool FindModule(HMODULE module, ModuleInfo* out) {
  auto modules = LoadedModules();
  for (auto& m : modules) {
    if ((module == nullptr && m.is_program) || reinterpret_cast<UINT_PTR>(module) == m.base) {
      *out = m;
      if (out->is_program) out->path = ProgramPath();
      return true;
    }
  }
  return false;
}

// A module matches on its stem or on the same basename ignoring case, so "kv.dll" finds
// libkv.so.1; the first match in load order wins.
HMODULE HandleByName(const std::string& name_utf8) {
  const std::string wanted = ModuleStem(name_utf8);
  if (wanted.empty()) return nullptr;
  for (const auto& m : LoadedModules()) {
    const std::string path = m.is_program ? ProgramPath() : m.path;
    if (path.empty()) continue;
    if (ModuleStem(path) == wanted || Lower(Basename(path)) == Lower(Basename(name_utf8))) {
      return reinterpret_cast<HMODULE>(m.base);
    }
  }
  return nullptr;
}

HMODULE Load(const std::string& name_utf8) {
  if (name_utf8.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string native = win32::NativePath(name_utf8);
  std::vector<std::string> candidates;
  Dl_info self;
  // Names that libwin32 serves itself are redirected to the file containing LoadLibraryW, found
  // through dladdr.
  if (win32::IsServedSystemLibrary(name_utf8) && ::dladdr(reinterpret_cast<void*>(&LoadLibraryW), &self) &&
      self.dli_fname) {
    native = self.dli_fname;  // served by libwin32 itself
  }
  // dir keeps its trailing slash and is empty when there is none. For "x/Kv.DLL" the candidates
  // are "x/libkv.so" and then "x/Kv.DLL".
  const std::string dir = native.find('/') == std::string::npos ? "" : native.substr(0, native.rfind('/') + 1);
  const std::string base = Basename(native);
  const std::string lower = Lower(base);
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) {
    candidates.push_back(dir + "lib" + lower.substr(0, lower.size() - 4) + ".so");
  }
  candidates.push_back(native);
  for (const auto& c : candidates) {
    void* handle = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    struct link_map* lm = nullptr;
    // The dlopen handle is not the HMODULE; the module base is found by matching the link map's
    // name against the loaded list. If nothing matches, the reference is released and the next
    // candidate is tried.
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) == 0 && lm) {
      for (const auto& m : LoadedModules()) {
        if (!m.is_program && m.path == (lm->l_name ? lm->l_name : "")) {
          return reinterpret_cast<HMODULE>(m.base);  // the reference stays until FreeLibrary
        }
      }
    }
    ::dlclose(handle);
  }
  // Reached only after every candidate failed to open or to match.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

extern "C" {

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::wstring value;
  if (!ReadVariable(win32::Utf8FromWide(win32::Wide(name)), &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return win32::CopyOut(value, buffer, size);
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  std::wstring v = win32::Wide(value);
  return WriteVariable(win32::Utf8FromWide(win32::Wide(name)), value ? &v : nullptr);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  std::wstring value;
  if (!ReadVariable(name ? name : "", &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return win32::CopyOut(win32::Utf8FromWide(value), buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  std::wstring v = win32::WideFromUtf8(value ? value : "");
  return WriteVariable(name ? name : "", value ? &v : nullptr);
}

LPWSTR GetCommandLineW() {
  // Built once and never freed, so every call returns the same buffer and it stays valid for the
  // whole process.
  static std::wstring* line = new std::wstring(BuildCommandLine());
  return line->data();
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  // A null name returns the base of the first loaded module, the program.
  if (!module_name) return reinterpret_cast<HMODULE>(LoadedModules().front().base);
  HMODULE h = HandleByName(win32::Utf8FromWide(module_name));
  if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
  return h;
}

HMODULE GetModuleHandleA(LPCSTR module_name) {
  if (!module_name) return GetModuleHandleW(nullptr);
  return GetModuleHandleW(win32::WideFromUtf8(module_name).c_str());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  ModuleInfo m;
  if (!FindModule(module, &m) || m.path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char resolved[PATH_MAX];
  // realpath resolves symlinks; if that fails, the stored path is used as it is.
  std::string path = ::realpath(m.path.c_str(), resolved) ? std::string(resolved) : m.path;
  std::wstring w = win32::WindowsPathFromNative(path);
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // For example, a 10-character path with size 10 copies 9 characters and a terminator and returns
  // 10.
  if (w.size() >= size) {  // truncated and terminated, as Windows does
    std::wmemcpy(file_name, w.data(), size - 1);
    file_name[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(file_name, w.data(), w.size());
  file_name[w.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(w.size());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  wchar_t wide[PATH_MAX];
  // Goes through the wide form. A result of PATH_MAX or more means a truncated path and is treated
  // as failure.
  DWORD n = GetModuleFileNameW(module, wide, PATH_MAX);
  if (n == 0 || n >= PATH_MAX) return 0;
  std::string utf8 = win32::Utf8FromWide(std::wstring(wide, n));
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (utf8.size() >= size) {
    std::memcpy(file_name, utf8.data(), size - 1);
    file_name[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, utf8.data(), utf8.size() + 1);
  return static_cast<DWORD>(utf8.size());
}

HMODULE LoadLibraryW(LPCWSTR file_name) { return Load(win32::Utf8FromWide(win32::Wide(file_name))); }

HMODULE LoadLibraryA(LPCSTR file_name) { return Load(file_name ? file_name : ""); }

BOOL FreeLibrary(HMODULE module) {
  ModuleInfo m;
  if (!FindModule(module, &m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The program cannot be unloaded; the call succeeds without effect.
  if (m.is_program) return TRUE;
  // RTLD_NOLOAD only opens an object already loaded and adds a reference, which the first dlclose
  // removes again.
  void* handle = ::dlopen(m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) {
    ::dlclose(handle);  // the reference just taken
    ::dlclose(handle);  // the reference of LoadLibrary
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  // A pointer below 0x10000 is the Windows way of passing an ordinal instead of a name.
  if (!proc_name || reinterpret_cast<UINT_PTR>(proc_name) < 0x10000) {
    SetLastError(127L /* ERROR_PROC_NOT_FOUND */);  // ordinals are not offered
    return nullptr;
  }
  ModuleInfo m;
  if (!FindModule(module, &m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // For the program, dlopen(nullptr) searches the program and its global-scope dependencies. For
  // other modules the handle only adds a reference, which is closed right after the lookup.
  void* handle = m.is_program ? ::dlopen(nullptr, RTLD_LAZY) : ::dlopen(m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* sym = ::dlsym(handle, proc_name);
  ::dlclose(handle);
  if (!sym) {
    SetLastError(127L);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

}  // extern "C"
