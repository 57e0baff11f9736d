#include "ferrule.h"

#include <commctrl.h>
#include <ole2.h>
#include <shlwapi.h>

#include <cwctype>
#include <vector>

#include "kv/kv.h"

bool g_com_started = false;

CAppModule _AtlModule;

namespace {

// Old values of PATH longer than the usual buffer are read whole.
constexpr DWORD kPathBufferSize = 2048;

}  // namespace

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
  Util::Misc::SetMainAndLogicThreadId(GetCurrentThreadId(), 0);
  OleInitialize(nullptr);
  PrependProgramDirToPath();
  InitCommonControls();
  CreatePlatformCore();
  InitPlatformPackage(L"ferrule.tpc");
  Util::Boot::InitPlatformFileSystem();
  Util::Boot::InitPlatformI18NConfig();
  Util::Boot::InitPlatformCoreConfig();
  InstallKvObjectFactory();
}

PlatformBoot::~PlatformBoot() { Shutdown(); }

void PlatformBoot::InitCommonControls() {
  INITCOMMONCONTROLSEX init;
  init.dwSize = 8;
  init.dwICC = 0xFF;
  InitCommonControlsEx(&init);
}

void PlatformBoot::CreatePlatformCore() {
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
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD needed = GetEnvironmentVariableW(L"PATH", old_path.data(), static_cast<DWORD>(old_path.size()));
    if (needed < old_path.size()) break;
    old_path.assign(needed + 1, L'\0');
  }
  if (old_path.back() != L'\0') old_path.assign(1, L'\0');  // PATH kept growing meanwhile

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

int CAppModule::Run(int /*show_command*/) {
  PostQuitMessage(0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// -------------------------------------------------------------------- wWinMain

std::wstring SecondCommandLineToken(const wchar_t* command_line) {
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
  PlatformBoot boot;
  if (ATL::CAtlBaseModule::m_bInitFailed) return -1;

  const HRESULT hr = CoInitialize(nullptr);
  if (SUCCEEDED(hr)) {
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
