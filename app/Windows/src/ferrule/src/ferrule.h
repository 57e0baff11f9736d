// ferrule's process entry, platform boot and application module.
#pragma once

#include <atlbase.h>
#include <windows.h>

#include <string>

#include "plinth.h"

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

// The application module. For now it only runs the message loop of the
// main thread until its own quit request arrives.
class CAppModule : public ATL::CAtlExeModuleT<CAppModule> {
 public:
  // The show command is not used. Answers the exit code, 0.
  int Run(int show_command);

  // The main application's version, the second command-line token.
  const std::wstring& command_line_token() const { return command_line_token_; }
  void set_command_line_token(std::wstring token) { command_line_token_ = std::move(token); }

 private:
  std::wstring command_line_token_;
};

extern CAppModule _AtlModule;

// The second token of a command line (the first is the program): tokens are
// separated by white space, and a token in double quotes may hold blanks
// (the quotes are not part of it). Empty when there is no second token.
std::wstring SecondCommandLineToken(const wchar_t* command_line);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPWSTR command_line, int show_command);
