/*
 * Keeps one process-wide configure service: a mutex-guarded map of texts by key and a list of
 * (key, delegate) pairs. The host functions fill and clear the store and fire change rounds, while
 * GetConfigureService hands modules the same object only while its available flag is set. A change
 * round copies the delegate list, then re-checks each pair under the lock just before calling it
 * and calls it unlocked, so a delegate may add or remove delegates from inside its own callback.
 */
#include "parlanesdk/configure_service.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/host.h"
#include "parlanesdk/host.h"

namespace parlanesdk {
namespace utils {
namespace service {
namespace {

class ConfigureService : public IConfigureService {
 public:
  // Answers -1 for a null key or output, 1 for an absent key, and 0 after copying the text.
  int32_t GetConfigureValue(const char* key, std::string* text) override {
    if (!key || !text) return -1;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return 1;
    *text = it->second;
    return 0;
  }

  void AddConfigureValueDelegate(const char* key, IConfigureValueDelegate* delegate) override {
    if (!key || !delegate) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A (key, delegate) pair is stored once; the same delegate under two keys is two pairs and is
    // called twice in a round.
    if (FindLocked(key, delegate) == delegates_.end()) delegates_.emplace_back(key, delegate);
  }

  void RemoveConfigureValueDelegate(const char* key, IConfigureValueDelegate* delegate) override {
    if (!key) return;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = FindLocked(key, delegate);
    if (it != delegates_.end()) delegates_.erase(it);
  }

  void Set(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    values_[key] = text;
  }

  void Clear(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    values_.erase(key);
  }

  void ClearAll() {
    std::lock_guard<std::mutex> lock(mu_);
    values_.clear();
  }

  void Fire(const std::string& key, const std::string& text, int32_t kind) {
    std::vector<std::pair<std::string, IConfigureValueDelegate*>> round;
    {
      std::lock_guard<std::mutex> lock(mu_);
      round = delegates_;
    }
    for (const auto& entry : round) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (FindLocked(entry.first, entry.second) == delegates_.end()) continue;  // removed meanwhile
      }
      // The text goes with its size because it may hold NUL bytes; kind points at this call's
      // parameter and is valid only during the callback.
      entry.second->OnConfigureValueChanged(key.c_str(), text.c_str(), static_cast<uint32_t>(text.size()), &kind);
    }
  }

  int DelegateCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(delegates_.size());
  }

  std::atomic<bool> available{true};

 private:
  using Delegates = std::vector<std::pair<std::string, IConfigureValueDelegate*>>;

  Delegates::iterator FindLocked(const std::string& key, IConfigureValueDelegate* delegate) {
    for (auto it = delegates_.begin(); it != delegates_.end(); ++it) {
      if (it->first == key && it->second == delegate) return it;
    }
    return delegates_.end();
  }

  std::mutex mu_;
  std::map<std::string, std::string> values_;
  Delegates delegates_;
};

ConfigureService& Service() {
  static ConfigureService* service = new ConfigureService;  // modules may use it at exit
  return *service;
}

}  // namespace

// Clearing the flag hides the service without dropping its values or delegates; they are there
// again once the flag is set back.
IConfigureService* GetConfigureService() { return Service().available ? &Service() : nullptr; }

}  // namespace service
}  // namespace utils

namespace host {

void SetConfigureValue(const std::string& key, const std::string& text) { utils::service::Service().Set(key, text); }
void ClearConfigureValue(const std::string& key) { utils::service::Service().Clear(key); }
void ClearConfigureValues() { utils::service::Service().ClearAll(); }
void SetConfigureServiceAvailable(bool available) { utils::service::Service().available = available; }

void FireConfigureChange(const std::string& key, const std::string& text, int32_t kind) {
  framework::host::RunInFramework([&] { utils::service::Service().Fire(key, text, kind); });
}

int ConfigureDelegateCount() { return utils::service::Service().DelegateCount(); }

}  // namespace host
}  // namespace parlanesdk
