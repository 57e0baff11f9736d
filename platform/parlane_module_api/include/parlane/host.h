// The application's side of the module API: its functions by name, the
// module configurations it keeps, what it is told of items, web pages and
// camera requests, and the mounting of a contributed item with its view
// model.
//
// Modules never include this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/variant/variant.h"
#include "framework/extension.h"
#include "framework/module.h"
#include "framework/view_model.h"
#include "parlane/module_extension.h"

namespace parlane {
namespace host {

// ---------------------------------------------------------------------------
// What the application is told. Every call comes on the framework thread,
// from inside the module's call.
class ModuleApiObserver {
 public:
  virtual ~ModuleApiObserver() = default;
  // ModuleExtension::UpdateItemStatus.
  virtual void OnUpdateItemStatus(framework::IExtensionInterface* extension, bool visible);
  // NavigateToWebPage; the answer is NavigateToWebPage's (true by default).
  virtual bool OnNavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag,
                                   const framework::Variant* params, const NavigateParams& navigate_params);
  // parlane_common::utils::inmeeting::AccessCamera: true grants (by
  // default), false refuses. The matching callback runs on the framework
  // thread after the task that asked has returned.
  virtual bool OnAccessCamera(const std::string& source);
  // Every parlane_common::utils::Call, before the function runs (also for
  // a name that has no function). `args` holds `count` values.
  virtual void OnCall(const std::string& name, const framework::Variant* args, int32_t count);
};

// Not owned; null: defaults (nothing told, web pages opened, camera granted).
void SetModuleApiObserver(ModuleApiObserver* observer);

// ---------------------------------------------------------------------------
// Application functions for parlane_common::utils::Call, by name. A function
// gets the arguments as passed (`args` may be null when `count` is 0) and
// answers the result. Called on the caller's thread (the framework thread).
using HostFunction =
    std::function<framework::Variant(const framework::Variant* args, int32_t count, const int32_t* types)>;
// Registers (replaces) `name`; an empty function removes it.
void RegisterHostFunction(const std::string& name, HostFunction function);
void ClearHostFunctions();

// ---------------------------------------------------------------------------
// Module configurations that GetModuleConfigByName hands out (each call a
// copy of the kept one). Null removes `name`.
void SetModuleConfig(const std::string& name, std::shared_ptr<const framework::module::ModuleConfig> config);
void ClearModuleConfigs();

// ---------------------------------------------------------------------------
// An item contributed at a contribution point, with its view model.
struct MountedExtension {
  std::shared_ptr<framework::IExtensionInterface> extension;
  std::shared_ptr<framework::StatefulViewModel> view_model;
};

// Mounts item `info` at `contribution_point` as the application does,
// through framework::host::RunInFramework: the runtime of
// info.module_id (framework::host::StartModule), the extension through its
// extension provider, the view model of the extension's GetViewModelType
// through its view-model provider, tied together (the extension's
// SetViewModel; a parlane::ExtensionViewModel gets the extension before
// OnViewCreated), then OnViewCreated and OnViewAttached with `params` (may
// be null). Members stay empty where a step built nothing (no view model
// without an extension).
MountedExtension MountExtension(const framework::ExtensionInfo& info, const std::string& contribution_point,
                                const framework::Variant* params);
// OnViewDetached of the view model, the extension's OnUninit, then both
// references are dropped; through framework::host::RunInFramework.
void UnmountExtension(MountedExtension* mounted);

}  // namespace host
}  // namespace parlane
