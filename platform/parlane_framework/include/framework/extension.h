// Extensions: a module contributes items (an icon, a panel) at the
// application's contribution points; the framework builds each item
// through the module's extension provider and ties a view model to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/variant/variant.h"

namespace framework {

class StatefulViewModel;
namespace module {
class IModuleRuntime;
}

using Variant = base::variant::Variant;

struct ExtensionInfo {
  ExtensionInfo(const std::string& extension_id, const std::string& module_id)
      : extension_id(extension_id), module_id(module_id) {}
  std::string extension_id;
  std::string module_id;
};

// What the framework asks an extension provider to build.
struct ExtensionBuilderParam {
  std::string extension_id;
  std::string module_id;
  std::string contributes_id;
};

class IExtensionInterface : public std::enable_shared_from_this<IExtensionInterface> {
 public:
  virtual ~IExtensionInterface() = default;
  virtual std::string GetExtensionId() const = 0;
  virtual std::string GetContributesId() const = 0;
  virtual void UpdateContributesId(const std::string& contributes_id) = 0;
  virtual void SetExtensionInfo(const ExtensionInfo& info) = 0;
  virtual void OnContributesActivate() = 0;
  virtual void OnContributesEvent(int32_t event, const Variant* value) = 0;
  virtual void OnContributesUnActivate() = 0;
  virtual void SetViewModel(const std::shared_ptr<StatefulViewModel>& view_model) = 0;
  virtual std::shared_ptr<StatefulViewModel> GetViewModel() const = 0;
  // The item's description for the contribution point (a map Variant).
  virtual void FillItemInfo(Variant* item) = 0;
  virtual bool HandleGetItemInfo(Variant* item) = 0;
  virtual module::IModuleRuntime* GetModuleRuntime() = 0;
  virtual void OnUninit() = 0;
  // The type of the view model the framework builds for this item.
  virtual int32_t GetViewModelType() = 0;
};

namespace extension {

class ExtensionImpl : public IExtensionInterface {
 public:
  ExtensionImpl();
  ~ExtensionImpl() override;
  std::string GetExtensionId() const override;
  std::string GetContributesId() const override;
  void UpdateContributesId(const std::string& contributes_id) override;
  void SetExtensionInfo(const ExtensionInfo& info) override;
  void OnContributesActivate() override;
  void OnContributesEvent(int32_t event, const Variant* value) override;
  void OnContributesUnActivate() override;
  void SetViewModel(const std::shared_ptr<StatefulViewModel>& view_model) override;
  std::shared_ptr<StatefulViewModel> GetViewModel() const override;
  void FillItemInfo(Variant* item) override;            // nothing
  bool HandleGetItemInfo(Variant* item) override;       // FillItemInfo into a map
  module::IModuleRuntime* GetModuleRuntime() override;  // null
  void OnUninit() override;
  int32_t GetViewModelType() override;  // 0: none

 private:
  std::string extension_id_;
  std::string module_id_;
  std::string contributes_id_;
  std::weak_ptr<StatefulViewModel> view_model_;
};

class ExtensionProvider {
 public:
  virtual ~ExtensionProvider() = default;
  // The item for `param`, its extension information set; empty when the
  // module builds none.
  virtual std::shared_ptr<IExtensionInterface> BuildExtension(const ExtensionBuilderParam& param) = 0;
};

class ExtensionProviderBase : public ExtensionProvider {
 public:
  ExtensionProviderBase();
  ~ExtensionProviderBase() override;
  std::shared_ptr<IExtensionInterface> BuildExtension(const ExtensionBuilderParam& param) override;

 protected:
  virtual std::shared_ptr<IExtensionInterface> CreateExtension(const ExtensionBuilderParam& param) = 0;
};

class IExtensionService {
 public:
  virtual ~IExtensionService() = default;
  // Adds `info` at `contribution_point` (an equal one added again is kept once).
  virtual void AddExtension(const char* contribution_point, const ExtensionInfo& info) = 0;
  virtual std::vector<ExtensionInfo> GetExtensions(const std::string& contribution_point) = 0;
};

// Never null.
IExtensionService* GetExtensionService();

}  // namespace extension
}  // namespace framework
