// Models: values, method calls and events that view models and other
// modules reach by model type through a model provider.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/variant/variant.h"

namespace framework {

namespace module {
class IModuleRuntime;
}

using Variant = base::variant::Variant;

// An event handler; `value` may be null (an event without a value).
using EventCallback = std::function<void(const Variant* value)>;

class Model : public std::enable_shared_from_this<Model> {
 public:
  virtual ~Model() = default;

  virtual bool Init() { return true; }
  virtual void UnInit() {}

  // One subscription per (event, token); a second one replaces the first.
  virtual bool Subscribe(int32_t event, uint64_t token, EventCallback callback) = 0;
  // Every subscription of `token`.
  virtual void Unsubscribe(uint64_t token) = 0;
  virtual void Unsubscribe(int32_t event, uint64_t token) = 0;

  // Reads value `id`. `param` and `out` may be null when the value needs none.
  virtual bool GetValue(int32_t id, const Variant* param, Variant* out) = 0;
  // Calls `method` on behalf of the caller identified by `token`; `reserved`
  // is not used by the framework.
  virtual bool Call(int32_t method, uint64_t token, const Variant* param, void* reserved) = 0;
};

// The framework's model: subscriptions per event and token. Events are
// delivered synchronously on the firing thread (the framework thread); a
// handler may subscribe or unsubscribe while an event is being delivered.
class ModelImpl : public Model {
 public:
  ModelImpl();
  ~ModelImpl() override;

  bool Subscribe(int32_t event, uint64_t token, EventCallback callback) override;
  void Unsubscribe(uint64_t token) override;
  void Unsubscribe(int32_t event, uint64_t token) override;
  // No values and no methods unless a model adds them.
  bool GetValue(int32_t id, const Variant* param, Variant* out) override;
  bool Call(int32_t method, uint64_t token, const Variant* param, void* reserved) override;

 protected:
  // Every subscriber of `event`.
  void FireEvent(int32_t event, const Variant& value);
  // Only the subscriber of `event` with `token`, if there is one.
  void FireP2PEvent(int32_t event, uint64_t token, const Variant& value);

 private:
  struct Subscriptions;
  std::unique_ptr<Subscriptions> subscriptions_;
};

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  virtual bool Init() = 0;
  virtual void UnInit() = 0;
  // The model of `type`: created on first use and kept; null when the
  // provider makes none.
  virtual std::shared_ptr<Model> ModelOf(int32_t type) = 0;
};

class ModelProviderBaseImpl : public ModelProvider {
 public:
  explicit ModelProviderBaseImpl(module::IModuleRuntime* runtime);
  ~ModelProviderBaseImpl() override;

  bool Init() override;
  // Un-initialises and releases the kept models.
  void UnInit() override;
  std::shared_ptr<Model> ModelOf(int32_t type) override;

 protected:
  // A new model of `type`, owned by the provider from then on, or null.
  virtual Model* CreateModel(int32_t type) = 0;
  module::IModuleRuntime* runtime() const { return runtime_; }

 private:
  module::IModuleRuntime* runtime_;
  std::map<int32_t, std::shared_ptr<Model>> models_;
};

}  // namespace framework
