// Items, their view models, web pages, and how the application mounts an
// item.
#include "parlane/module_extension.h"

#include "framework/host.h"
#include "observer.h"
#include "parlane/host.h"

namespace parlane {

ModuleExtension::ModuleExtension() = default;
ModuleExtension::~ModuleExtension() = default;

void ModuleExtension::UpdateItemStatus(bool show) {
  // Passes the extension itself as the interface pointer, so the observer can match it against the
  // extension MountExtension returned; with no observer the call does nothing.
  if (host::ModuleApiObserver* observer = internal::Observer()) observer->OnUpdateItemStatus(this, show);
}

ExtensionViewModel::ExtensionViewModel() = default;
ExtensionViewModel::~ExtensionViewModel() = default;

void ExtensionViewModel::OnViewCreated(const framework::Variant* params) {
  framework::StatefulViewModel::OnViewCreated(params);
}

std::weak_ptr<framework::IExtensionInterface> ExtensionViewModel::GetExtension() const { return extension_; }

void ExtensionViewModel::SetExtension(const std::weak_ptr<framework::IExtensionInterface>& extension) {
  extension_ = extension;
}

bool NavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag,
                       const framework::Variant* params, const NavigateParams& navigate_params) {
  host::ModuleApiObserver* observer = internal::Observer();
  // With no observer the answer is true, as if the page had opened.
  return observer ? observer->OnNavigateToWebPage(url, context, flag, params, navigate_params) : true;
}

namespace host {

MountedExtension MountExtension(const framework::ExtensionInfo& info, const std::string& contribution_point,
                                const framework::Variant* params) {
  MountedExtension mounted;
  // The lambda captures info, params and mounted by reference, so it relies on RunInFramework
  // having run it before returning.
  framework::host::RunInFramework([&] {
    framework::module::IModuleRuntime* runtime = framework::host::StartModule(info.module_id);
    framework::extension::ExtensionProvider* extensions = runtime ? runtime->GetExtensionProvider() : nullptr;
    if (!extensions) return;
    framework::ExtensionBuilderParam param;
    param.extension_id = info.extension_id;
    param.module_id = info.module_id;
    param.contributes_id = contribution_point;
    mounted.extension = extensions->BuildExtension(param);
    // Each early return keeps what was built so far: an extension whose runtime has no view-model
    // provider comes back with extension set and view_model empty.
    if (!mounted.extension) return;
    framework::ViewModelProvider* view_models = runtime->GetViewModelProvider();
    if (!view_models) return;
    mounted.view_model = view_models->BuildViewModel(mounted.extension->GetViewModelType());
    if (!mounted.view_model) return;
    // Only view models derived from ExtensionViewModel get the extension, as a weak reference,
    // before SetViewModel and OnViewCreated run, so GetExtension already answers inside
    // OnViewCreated.
    if (auto* tied = dynamic_cast<ExtensionViewModel*>(mounted.view_model.get())) {
      tied->SetExtension(mounted.extension);
    }
    mounted.extension->SetViewModel(mounted.view_model);
    mounted.view_model->OnViewCreated(params);
    mounted.view_model->OnViewAttached(params);
  });
  return mounted;
}

void UnmountExtension(MountedExtension* mounted) {
  if (!mounted) return;
  framework::host::RunInFramework([&] {
    // Detach comes before the extension's OnUninit, the reverse of the mount order; members
    // already empty from a partial mount are skipped, and both are left empty afterwards.
    if (mounted->view_model) mounted->view_model->OnViewDetached();
    if (mounted->extension) mounted->extension->OnUninit();
    mounted->view_model.reset();
    mounted->extension.reset();
  });
}

}  // namespace host
}  // namespace parlane
