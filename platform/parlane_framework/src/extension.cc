/*
 * Provides the default behaviour for extensions and extension providers, plus one process-wide
 * registry of the extensions listed under each contribution point.
 * ExtensionProviderBase::BuildExtension calls the subclass's CreateExtension and stamps the result
 * with the ids from the builder parameters. ExtensionImpl keeps those ids and holds its view model
 * weakly. ExtensionService guards, with one mutex, the list of ExtensionInfo kept for each
 * contribution point name, and internal::ResetExtensions empties it.
 */
#include "framework/extension.h"

#include <map>
#include <mutex>

#include "framework/view_model.h"
#include "internal.h"

namespace framework {
namespace extension {

ExtensionImpl::ExtensionImpl() = default;
ExtensionImpl::~ExtensionImpl() = default;

std::string ExtensionImpl::GetExtensionId() const { return extension_id_; }
std::string ExtensionImpl::GetContributesId() const { return contributes_id_; }
void ExtensionImpl::UpdateContributesId(const std::string& contributes_id) { contributes_id_ = contributes_id; }

void ExtensionImpl::SetExtensionInfo(const ExtensionInfo& info) {
  extension_id_ = info.extension_id;
  module_id_ = info.module_id;
}

void ExtensionImpl::OnContributesActivate() {}
void ExtensionImpl::OnContributesEvent(int32_t, const Variant*) {}
void ExtensionImpl::OnContributesUnActivate() {}

void ExtensionImpl::SetViewModel(const std::shared_ptr<StatefulViewModel>& view_model) { view_model_ = view_model; }
// The view model is held weakly, so this returns an empty pointer once its owners have released
// it.
std::shared_ptr<StatefulViewModel> ExtensionImpl::GetViewModel() const { return view_model_.lock(); }

void ExtensionImpl::FillItemInfo(Variant*) {}

bool ExtensionImpl::HandleGetItemInfo(Variant* item) {
  if (!item) return false;
  // A null item fails. Any value that is not a map is replaced by an empty map first, so
  // FillItemInfo always receives a map.
  if (!item->IsMap()) *item = Variant(Variant::kTypeMap);
  FillItemInfo(item);
  return true;
}

module::IModuleRuntime* ExtensionImpl::GetModuleRuntime() { return nullptr; }
void ExtensionImpl::OnUninit() {}
int32_t ExtensionImpl::GetViewModelType() { return 0; }

ExtensionProviderBase::ExtensionProviderBase() = default;
ExtensionProviderBase::~ExtensionProviderBase() = default;

std::shared_ptr<IExtensionInterface> ExtensionProviderBase::BuildExtension(const ExtensionBuilderParam& param) {
  std::shared_ptr<IExtensionInterface> extension = CreateExtension(param);
  if (!extension) return nullptr;
  // The ids are set here from the builder parameters, so CreateExtension does not need to set them
  // itself.
  extension->SetExtensionInfo(ExtensionInfo(param.extension_id, param.module_id));
  extension->UpdateContributesId(param.contributes_id);
  return extension;
}

namespace {

class ExtensionService : public IExtensionService {
 public:
  void AddExtension(const char* contribution_point, const ExtensionInfo& info) override {
    if (!contribution_point) return;
    std::lock_guard<std::mutex> lock(mu_);
    auto& infos = points_[contribution_point];
    for (const auto& known : infos) {
      // Each extension id and module id pair is kept once per point. A repeated registration of
      // the same pair is ignored, and the first info stays.
      if (known.extension_id == info.extension_id && known.module_id == info.module_id) return;
    }
    infos.push_back(info);
  }

  std::vector<ExtensionInfo> GetExtensions(const std::string& contribution_point) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = points_.find(contribution_point);
    // The list is returned as a copy, so callers can iterate over it while others register. An
    // unknown point gives an empty list.
    return it == points_.end() ? std::vector<ExtensionInfo>() : it->second;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    points_.clear();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<ExtensionInfo>> points_;
};

ExtensionService& Service() {
  static ExtensionService* service = new ExtensionService;  // modules may use it at exit
  return *service;
}

}  // namespace

IExtensionService* GetExtensionService() { return &Service(); }

}  // namespace extension

namespace internal {
void ResetExtensions() { extension::Service().Reset(); }
}  // namespace internal
}  // namespace framework
