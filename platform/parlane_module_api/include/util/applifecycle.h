// The application's foreground/background transitions.
#pragma once

#include <cstdint>

namespace util {
namespace applifecycle {

class IAppLifecycleListener {
 public:
  virtual ~IAppLifecycleListener() = default;
  // The application came back to the foreground after `background_ms`.
  virtual void OnResume(uint64_t background_ms) = 0;
  virtual void OnPause() = 0;
};

}  // namespace applifecycle
}  // namespace util
