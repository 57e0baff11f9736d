// The meeting SDK's configure service: remote configuration texts by key,
// with change notifications.
#pragma once

#include <cstdint>
#include <string>

namespace parlanesdk {

// Change kinds handed to OnConfigureValueChanged.
enum ConfigureChangeKind : int32_t {
  kConfigureChangeNone = 0,
  kConfigureChangeRemoved = 1,
  kConfigureChangeAdded = 2,
  kConfigureChangeUnchanged = 3,
  kConfigureChangeUpdated = 4,
};

class IConfigureValueDelegate {
 public:
  virtual ~IConfigureValueDelegate() = default;
  // `text` holds `length` bytes (not necessarily NUL-terminated); may be null.
  virtual void OnConfigureValueChanged(const char* key, const char* text, uint32_t length,
                                       const int32_t* change_kind) = 0;
};

namespace utils {
namespace service {

class IConfigureService {
 public:
  virtual ~IConfigureService() = default;
  // The text stored under `key` into `*text`: 0 when there is one, non-zero
  // (and `*text` untouched) when there is none.
  virtual int32_t GetConfigureValue(const char* key, std::string* text) = 0;
  virtual void AddConfigureValueDelegate(const char* key, IConfigureValueDelegate* delegate) = 0;
  virtual void RemoveConfigureValueDelegate(const char* key, IConfigureValueDelegate* delegate) = 0;
};

// May be null (the SDK is not up).
IConfigureService* GetConfigureService();

}  // namespace service
}  // namespace utils
}  // namespace parlanesdk
