// ferrule's process entry, platform boot and application module.
#pragma once

#include <atlbase.h>
#include <windows.h>

#include <string>

#include "addin_update_checker.h"
#include "helper_update_manager.h"
#include "plinth.h"
#include "quit_flag.h"
#include "upgrade_helper_wnd.h"

// Set once CoInitialize succeeded (S_FALSE included): the run is then
// followed by CoUninitialize. The module-initialisation-failed flag is ATL's
// CAtlBaseModule::m_bInitFailed.
extern bool g_com_started;

// The object factory handed to the UI framework: creates the object through
// the platform core. 1 on success, 0 otherwise (also without a core).
int KvCustomObjectFactory(const GUID& first, const GUID& second, void** out);

// Boots the platform libraries when constructed and takes them down when
// destroyed. Each boot step can also be called on its own.
class PlatformBoot {
 public:
  PlatformBoot();
  ~PlatformBoot();
  PlatformBoot(const PlatformBoot&) = delete;
  PlatformBoot& operator=(const PlatformBoot&) = delete;

  // Common controls (structure size 8, every class).
  static void InitCommonControls();
  // The platform core object from the platform library into core().
  void CreatePlatformCore();
  // Puts the program's folder, quoted, in front of PATH.
  static void PrependProgramDirToPath();
  // Loads the platform package `package_file_name` from the program's own
  // folder; answers the result of Util::CoreCenter::InitPlatform.
  static int InitPlatformPackage(const wchar_t* package_file_name);
  // Installs KvCustomObjectFactory, then configures the UI framework.
  static void InstallKvObjectFactory();

  // The exit sequence; runs once, later calls do nothing.
  void Shutdown();

  IVLCore* core() const { return core_; }

 private:
  IVLCore* core_ = nullptr;
  bool shut_down_ = false;
};

// The application module: runs the update check and routes the program into
// download and install, already up to date, or check failed.
class CAppModule : public ATL::CAtlExeModuleT<CAppModule>, private AddinUpdateChecker::UpdateCheckerDelegate {
 public:
  CAppModule();
  ~CAppModule() override;

  // Runs until a window ends the program or the installer was launched;
  // always 0. The show command is not used.
  int Run(int show_command);
  void SetupLog();
  void SetCheckUpdateDelegateAndDataReport(CheckRequestParams& params);
  // Fills `path` with the package path: the add-in update folder under the
  // application-data folder, then md5 + ".exe". Creates the folders.
  static void GetInstallPath(wchar_t path[MAX_PATH], const UpdateInfo* info);

  // The main application's version, the second command-line token.
  const std::wstring& command_line_token() const { return command_line_token_; }
  void set_command_line_token(std::wstring token) { command_line_token_ = std::move(token); }

 private:
  void OnCheckResult(int result, const UpdateInfo* info, const std::string& request_url,
                     const std::string& response_body) override;

  UpgradeHelperWnd window_;
  AddinUpdateChecker checker_;
  HelperUpdateManager manager_;
  std::wstring command_line_token_;
};

extern CAppModule _AtlModule;

// The second token of a command line (the first is the program): tokens are
// separated by white space, and a token in double quotes may hold blanks
// (the quotes are not part of it). Empty when there is no second token.
std::wstring SecondCommandLineToken(const wchar_t* command_line);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPWSTR command_line, int show_command);
