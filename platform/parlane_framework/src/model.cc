#include "framework/model.h"

#include <utility>

namespace framework {

// One entry per (event, token). Delivery works on a copy of the entries, so
// a handler may subscribe or unsubscribe meanwhile; an entry removed during
// delivery is marked and skipped, and stays alive while its handler runs.
struct ModelImpl::Subscriptions {
  struct Entry {
    EventCallback callback;
    bool active = true;
  };
  std::mutex mu;
  std::map<int32_t, std::map<uint64_t, std::shared_ptr<Entry>>> by_event;

  std::vector<std::shared_ptr<Entry>> Snapshot(int32_t event, const uint64_t* only_token) {
    std::vector<std::shared_ptr<Entry>> out;
    std::lock_guard<std::mutex> lock(mu);
    auto it = by_event.find(event);
    if (it == by_event.end()) return out;
    for (const auto& entry : it->second) {
      if (!only_token || entry.first == *only_token) out.push_back(entry.second);
    }
    return out;
  }
};

ModelImpl::ModelImpl() : subscriptions_(std::make_unique<Subscriptions>()) {}
ModelImpl::~ModelImpl() = default;

bool ModelImpl::Subscribe(int32_t event, uint64_t token, EventCallback callback) {
  if (!callback) return false;
  auto entry = std::make_shared<Subscriptions::Entry>();
  entry->callback = std::move(callback);
  std::lock_guard<std::mutex> lock(subscriptions_->mu);
  auto& slot = subscriptions_->by_event[event][token];
  if (slot) slot->active = false;
  slot = std::move(entry);
  return true;
}

void ModelImpl::Unsubscribe(uint64_t token) {
  std::lock_guard<std::mutex> lock(subscriptions_->mu);
  for (auto it = subscriptions_->by_event.begin(); it != subscriptions_->by_event.end();) {
    auto found = it->second.find(token);
    if (found != it->second.end()) {
      found->second->active = false;
      it->second.erase(found);
    }
    it = it->second.empty() ? subscriptions_->by_event.erase(it) : std::next(it);
  }
}

void ModelImpl::Unsubscribe(int32_t event, uint64_t token) {
  std::lock_guard<std::mutex> lock(subscriptions_->mu);
  auto it = subscriptions_->by_event.find(event);
  if (it == subscriptions_->by_event.end()) return;
  auto found = it->second.find(token);
  if (found == it->second.end()) return;
  found->second->active = false;
  it->second.erase(found);
  if (it->second.empty()) subscriptions_->by_event.erase(it);
}

bool ModelImpl::GetValue(int32_t, const Variant*, Variant*) { return false; }
bool ModelImpl::Call(int32_t, uint64_t, const Variant*, void*) { return false; }

namespace {

// Keeps a model that a handler may release alive until delivery ends (a
// model not owned by a shared pointer yet simply is not held).
template <typename Entries>
void Deliver(Model* model, const Entries& entries, const Variant& value, std::mutex& mu) {
  std::shared_ptr<Model> keep = model->weak_from_this().lock();
  for (const auto& entry : entries) {
    bool active;
    {
      std::lock_guard<std::mutex> lock(mu);
      active = entry->active;
    }
    if (active) entry->callback(&value);
  }
}

}  // namespace

void ModelImpl::FireEvent(int32_t event, const Variant& value) {
  Deliver(this, subscriptions_->Snapshot(event, nullptr), value, subscriptions_->mu);
}

void ModelImpl::FireP2PEvent(int32_t event, uint64_t token, const Variant& value) {
  Deliver(this, subscriptions_->Snapshot(event, &token), value, subscriptions_->mu);
}

ModelProviderBaseImpl::ModelProviderBaseImpl(module::IModuleRuntime* runtime) : runtime_(runtime) {}

ModelProviderBaseImpl::~ModelProviderBaseImpl() { UnInit(); }

bool ModelProviderBaseImpl::Init() { return true; }

void ModelProviderBaseImpl::UnInit() {
  std::map<int32_t, std::shared_ptr<Model>> models;
  models.swap(models_);
  for (auto& model : models) model.second->UnInit();
}

std::shared_ptr<Model> ModelProviderBaseImpl::ModelOf(int32_t type) {
  auto it = models_.find(type);
  if (it != models_.end()) return it->second;
  std::shared_ptr<Model> model(CreateModel(type));
  if (!model) return nullptr;
  model->Init();
  // A model whose construction asked for its own type already got one: that
  // first one stays the only one.
  auto inserted = models_.emplace(type, model);
  return inserted.first->second;
}

}  // namespace framework
