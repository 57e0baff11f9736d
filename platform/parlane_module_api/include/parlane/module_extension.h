// Extension and view-model bases of the application's modules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/extension.h"
#include "framework/view_model.h"
#include "util/applifecycle.h"

namespace parlane {

// An item contributed at one of the application's contribution points.
class ModuleExtension : public framework::extension::ExtensionImpl {
 public:
  ModuleExtension();
  ~ModuleExtension() override;
  // Shows or hides the contributed item.
  void UpdateItemStatus(bool show);
};

// A view model tied to an extension: the framework sets the extension
// before OnViewCreated.
class ExtensionViewModel : public framework::StatefulViewModel {
 public:
  ExtensionViewModel();
  ~ExtensionViewModel() override;
  void OnViewCreated(const framework::Variant* params) override;
  std::weak_ptr<framework::IExtensionInterface> GetExtension() const;
  void SetExtension(const std::weak_ptr<framework::IExtensionInterface>& extension);

 private:
  std::weak_ptr<framework::IExtensionInterface> extension_;
};

// A view model whose view needs a device authorisation (`authorize_type`);
// it also hears the application's lifecycle.
template <typename Base>
class AuthorizeViewModelT : public Base, public util::applifecycle::IAppLifecycleListener {
 public:
  explicit AuthorizeViewModelT(int32_t authorize_type) : authorize_type_(authorize_type) {}
  void OnResume(uint64_t) override {}
  void OnPause() override {}
  int32_t authorize_type() const { return authorize_type_; }

 private:
  int32_t authorize_type_;
};

// How NavigateToWebPage opens the page.
struct NavigateParams {
  bool in_app = false;
  int32_t source = 0;
  std::string title;
};

// Opens `url` in the application's web view, from the view of `context`.
bool NavigateToWebPage(const std::string& url, framework::ViewContext* context, bool flag,
                       const framework::Variant* params, const NavigateParams& navigate_params);

}  // namespace parlane
