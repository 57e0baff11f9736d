// What the framework's parts share behind the public headers.
#pragma once

namespace framework {
namespace internal {

// Each part forgets what the application and the modules registered.
void ResetModules();
void ResetExtensions();
void ResetViews();

}  // namespace internal
}  // namespace framework
