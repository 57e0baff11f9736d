/*
 * Entry point of the helper that checks for a new add-in installer and fetches it. wWinMain boots
 * the platform through PlatformBoot, starts COM, stores the second command-line token in the
 * global module and calls CAppModule::Run. Run starts the loopers, network adapter, logging and
 * event reporting, fills new-install check parameters and posts the check to the IO looper with
 * the module as delegate, then runs the message loop. OnCheckResult reports the outcome and posts
 * to the main looper either the download, the up-to-date window or the error window.
 * PlatformBoot's Shutdown runs when wWinMain returns, and the module's destructor later, at
 * process exit.
 */
#include "ferrule.h"

#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwctype>
#include <map>
#include <vector>

#include "addin_helper_common.h"
#include "addin_helper_statistics.h"
#include "base/log/log.h"
#include "base/threading/looper.h"
#include "kv/kv.h"
#include "logwriter/logwriter.h"
#include "util/util.h"

// Set only when this process's own CoInitialize call succeeded, so CoUninitialize runs exactly
// when there is a call to balance.
bool g_com_started = false;

CAppModule _AtlModule;

namespace {

// Old values of PATH longer than the usual buffer are read whole.
constexpr DWORD kPathBufferSize = 2048;

}  // namespace

// Returns 1 when the platform core created the object and 0 when there is no core or creation
// failed; a core reference that was obtained is released either way.
int KvCustomObjectFactory(const GUID& first, const GUID& second, void** out) {
  IVLCore* core = nullptr;
  Util::Core::GetPlatformCore(&core);
  if (!core) return 0;
  const HRESULT hr = core->CreateObject(first, second, out);
  core->Release();
  return SUCCEEDED(hr) ? 1 : 0;
}

// ---------------------------------------------------------------- PlatformBoot

PlatformBoot::PlatformBoot() {
  // Records the current thread as the main thread before any platform part is initialized.
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
  OleInitialize(nullptr);
  // PATH is changed before CreatePlatformCore loads the core DLL, so that load already sees the
  // program's folder in front.
  PrependProgramDirToPath();
  InitCommonControls();
  CreatePlatformCore();
  InitPlatformPackage(L"ferrule.tpc");
  Util::Boot::InitPlatformFileSystem();
  Util::Boot::InitPlatformI18NConfig();
  Util::Boot::InitPlatformCoreConfig();
  // Last step: the KV factory reaches the core, which exists by now.
  InstallKvObjectFactory();
}

// Shutdown runs only once, so an earlier explicit call makes this one a no-op.
PlatformBoot::~PlatformBoot() { Shutdown(); }

void PlatformBoot::InitCommonControls() {
  INITCOMMONCONTROLSEX init;
  init.dwSize = 8;
  init.dwICC = 0xFF;
  InitCommonControlsEx(&init);
}

void PlatformBoot::CreatePlatformCore() {
  // A second call keeps the existing core.
  if (core_) return;
  Util::Com::CreateObjectFromDllFile(L"Plinth.dll", CLSID_VLCore, IID_IVLCore, reinterpret_cast<void**>(&core_),
                                     nullptr);
}

void PlatformBoot::PrependProgramDirToPath() {
  wchar_t file_name[MAX_PATH] = {0};
  GetModuleFileNameW(GetModuleHandleW(nullptr), file_name, MAX_PATH);

  // A PATH that does not fit the buffer is read again into one of its size,
  // so that it is kept whole behind the program's folder.
  std::vector<wchar_t> old_path(kPathBufferSize, L'\0');
  // GetEnvironmentVariableW returns the size needed with the terminator when the buffer is too
  // small, and the copied length without it on success, so needed < size means the value fit.
  // Example: a 3000-character PATH returns 3001, the buffer grows to 3002 and the next read fits;
  // a missing PATH returns 0 and leaves an empty value.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD needed = GetEnvironmentVariableW(L"PATH", old_path.data(), static_cast<DWORD>(old_path.size()));
    if (needed < old_path.size()) break;
    old_path.assign(needed + 1, L'\0');
  }
  if (old_path.back() != L'\0') old_path.assign(1, L'\0');  // PATH kept growing meanwhile

  // Result: the program's folder in quotes, a semicolon, then the old value, as in
  // "<folder>";C:\Windows.
  CVLStringW value(L"\"");
  value += Util::FS::GetParentDir(CVLStringW(file_name));
  value += L"\";";
  value += old_path.data();
  SetEnvironmentVariableW(L"PATH", value);
}

int PlatformBoot::InitPlatformPackage(const wchar_t* package_file_name) {
  wchar_t path[MAX_PATH] = {0};
  GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH);
  PathAppendW(path, L"..\\");  // drops the program's file name
  PathAppendW(path, package_file_name);
  CVLBSTR package(path);
  return Util::CoreCenter::InitPlatform(package);
}

void PlatformBoot::InstallKvObjectFactory() {
  Util::Kv::SetCustomObjectFactory(KvCustomObjectFactory);
  Util::Boot::InitPlatformKvConfig();
}

// Exit hooks run first, then the core is shut down and its pointer swapped to null atomically
// before the release; OleUninitialize balances the constructor's OleInitialize.
void PlatformBoot::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  Util::Misc::OnExitCoreCenter();
  Util::Misc::OnExitWinMain();
  Util::Misc::OnUninitCom();
  if (core_) {
    core_->Shutdown();
    auto* old = static_cast<IVLCore*>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&core_), nullptr));
    if (old) old->Release();
  }
  OleUninitialize();
  Util::Misc::ClearDeadQueue();
  if (core_) {
    core_->Release();
    core_ = nullptr;
  }
}

// ------------------------------------------------------------------ CAppModule

namespace {

// Without a main looper the task is dropped and never runs.
void PostToMainLooper(std::function<void()> task) {
  std::shared_ptr<base::threading::Looper> main = base::threading::LooperThread::MainLooper();
  if (main) main->PostTask(std::move(task), 0, 0);
}

}  // namespace

CAppModule::CAppModule() = default;

CAppModule::~CAppModule() {
  // The module is a global, so this runs at process exit, after the reporting
  // SDK has already stopped its transport on its own (it must end before the
  // libraries it packs with); stopping again then does nothing.
  upgrade_helper::StopEventReport();
  base::log::UnitializeLogger();
  util::networkinfo::UninitializeNetworkAdapter();
  // Teardown runs in the reverse order of Run's setup, loopers last.
  base::threading::LooperThread::UnInitializeLoopers();
}

int CAppModule::Run(int /*show_command*/) {
  base::threading::LooperThread::InitializeLoopers("PLUpdateHelper");
  util::networkinfo::InitializeNetworkAdapter();
  SetupLog();
  // The command-line token is passed as the main application version.
  upgrade_helper::InitEventReport(std::string(), std::string(), WideToUtf8(command_line_token_));

  CheckRequestParams params;
  SetCheckUpdateDelegateAndDataReport(params);

  // params lives in this frame and the IO task reads it through this pointer, so the task must run
  // before Run returns.
  const CheckRequestParams* request = &params;
  std::shared_ptr<base::threading::Looper> io = base::threading::LooperThread::IOLooper();
  const bool posted = io && io->PostTask(
                                [this, request] {
                                  // The delegate is set on the IO looper right before Start, on
                                  // the same looper the HTTP client was created for.
                                  checker_.core()->SetDelegate(this);
                                  checker_.core()->Start(*request);
                                },
                                0, 0);
  // A missing IO looper or a refused post leads to OnCheckResult with -1, which shows the error
  // window.
  if (!posted) {
    // No check can run: end like a failed check instead of waiting for ever.
    OnCheckResult(kCheckResultRequestNotSent, nullptr, std::string(), std::string());
  }

  RunMessageLoop();
  return 0;
}

void CAppModule::SetupLog() {
  wchar_t folder[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder);
  PathAppendW(folder, L"\\Varlen\\Parlane\\");
  std::string dir = util::stringhelp::UnicodeToUtf8(folder);
  // Each join adds one level ending in a backslash; an empty folder text makes both joins return
  // empty text.
  dir = upgrade_helper::MakeChildDirPath(dir, "Global");
  dir = upgrade_helper::MakeChildDirPath(dir, "Logs");
  base::log::SetLogPrefix("ferrule");
  base::log::SetLogDir(dir);
  base::log::AddLogProcessInterceptorFunction([](const base::log::LogInfo& /*info*/, std::string& /*text*/) {
    return false;
  });
}

void CAppModule::SetCheckUpdateDelegateAndDataReport(CheckRequestParams& params) {
  // An empty override means the built-in host is used.
  AddinUpdateChecker::SetHostOverride(std::string());
  PLOG_FN(6, "CAppModule::SetCheckUpdateDelegateAndDataReport") << "set addin check update request parameters.";
  // The nonce is the first 16 characters of a random string, or the whole string when it is
  // shorter.
  params.nonce = util::crypto::Random().substr(0, 16);
  params.channel = "0300000000";
  params.platform = "windows";
  // The new-install layout sends only nonce, channel, platform and decorators; international stays
  // false, so there is no "intl" decorator.
  params.new_install = true;
  PLOG_FN(6, "CAppModule::SetCheckUpdateDelegateAndDataReport") << "start addin check update event data report.";
  std::map<std::string, std::string> props;
  props["install_scene"] = NumberToString(4, 0);
  props["install_type"] = NumberToString(1, 0);
  props["target_version"] = std::string();
  upgrade_helper::EventReportWithProperties("outlookplugin_checkupdate_start", props);
}

// Called on the IO looper or directly from Run, so every window or download step is posted to the
// main looper; the result event is reported first in every case.
void CAppModule::OnCheckResult(int result, const UpdateInfo* info, const std::string& request_url,
                               const std::string& response_body) {
  PLOG_FN(6, "CAppModule::OnCheckResult") << "check update finish event data report.";
  std::map<std::string, std::string> props;
  props["install_scene"] = NumberToString(1, 0);
  props["install_type"] = NumberToString(1, 0);
  props["target_version"] = info ? info->version : std::string();
  // Client-side codes are reported as signed text, e.g. -2 becomes "-2".
  props["error_code"] = NumberToString(result, 0);
  props["error_description"] = std::string();
  props["http_url"] = request_url;
  props["body_str"] = response_body;
  props["recommand_update_tip_status"] = std::string();
  props["update_type"] = NumberToString(2, 0);
  upgrade_helper::EventReportWithProperties("outlookplugin_checkupdate_result", props);

  // An offer without info falls through to the error branch below.
  if (result == kCheckResultUpdateAvailable && info) {
    PLOG_FN(6, "CAppModule::OnCheckResult") << "check needs to be updated.";
    wchar_t path[MAX_PATH] = {0};
    // The md5 in info has passed IsPlainPackageName in the checker, so the file name stays inside
    // the Update folder.
    GetInstallPath(path, info);
    PLOG_FN(6, "CAppModule::OnCheckResult") << "set download request parameters";
    DownloadRequestParams request;
    request.url = info->url;
    request.md5 = info->md5;
    request.package_path = util::stringhelp::UnicodeToUtf8(path);
    request.app_version = command_line_token_;
    request.downloader_flag = true;
    manager_.SetRequest(request);
    manager_.SetTargetVersion(info->version);
    // The lambda captures this, so the module must still exist when the main looper runs it; as a
    // global it does.
    PostToMainLooper([this] { manager_.Start(); });
  } else if (result == kCheckResultUpToDate) {
    PostToMainLooper([this] {
      PLOG(6) << "check not need to be updated.";
      window_.ShowAlreadyNew();
    });
  } else {
    PostToMainLooper([this] {
      PLOG(6) << "check for update failed.";
      window_.ShowCheckUpdateError();
    });
  }
}

// Each folder level is created only when missing; a failed creation is only logged and the path is
// still built, ending in ...\Update\<md5>.exe inside a MAX_PATH buffer.
void CAppModule::GetInstallPath(wchar_t path[MAX_PATH], const UpdateInfo* info) {
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path);
  PathAppendW(path, L"\\Varlen\\Parlane\\OutlookAddin");
  if (!PathIsDirectoryW(path)) CreateDirectoryW(path, nullptr);
  PathAppendW(path, L"\\Update");
  if (!PathIsDirectoryW(path)) CreateDirectoryW(path, nullptr);
  if (!PathIsDirectoryW(path)) {
    PLOG_FN(6, "CAppModule::GetInstallPath") << "failed to create OutlookAddin download directory: " << WideToUtf8(path);
  } else {
    PLOG_FN(6, "CAppModule::GetInstallPath") << "OutlookAddin download directory has been created: " << WideToUtf8(path);
  }
  const std::string md5 = info ? info->md5 : std::string();
  PLOG_FN(6, "CAppModule::GetInstallPath") << "the newest outlook plugin md5 is " << md5;
  PathAppendW(path, util::stringhelp::StringToWString(md5 + ".exe").c_str());
}

// -------------------------------------------------------------------- wWinMain

std::wstring SecondCommandLineToken(const wchar_t* command_line) {
  // Scans two tokens and returns the second; quotes are stripped and an unclosed quote takes the
  // rest of the line. Example: "\"C:\p\a.exe\" 2.1.0 x" gives L"2.1.0"; with only one token the
  // result is empty, because the second pass clears it.
  const wchar_t* p = command_line ? command_line : L"";
  std::wstring token;
  for (int index = 0; index < 2; ++index) {
    while (*p && std::iswspace(*p)) ++p;
    token.clear();
    if (*p == L'"') {
      ++p;
      while (*p && *p != L'"') token.push_back(*p++);
      if (*p == L'"') ++p;
    } else {
      while (*p && !std::iswspace(*p)) token.push_back(*p++);
    }
  }
  return token;
}

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous_instance*/, LPWSTR /*command_line*/,
                    int show_command) {
  // boot lives in this frame, so its Shutdown runs when wWinMain returns, after CoUninitialize and
  // after Run's message loop has ended.
  PlatformBoot boot;
  if (ATL::CAtlBaseModule::m_bInitFailed) return -1;

  const HRESULT hr = CoInitialize(nullptr);
  if (SUCCEEDED(hr)) {
    // S_FALSE also counts as success and is balanced by CoUninitialize below.
    g_com_started = true;
  } else if (hr != RPC_E_CHANGED_MODE || !GetModuleHandleW(L"Mscoree.dll")) {
    // The managed runtime may have started COM in the other mode already;
    // any other refusal ends the program.
    return hr;
  }

  _AtlModule.set_command_line_token(SecondCommandLineToken(GetCommandLineW()));
  const int exit_code = _AtlModule.Run(show_command);
  if (g_com_started) CoUninitialize();
  return exit_code;
}
