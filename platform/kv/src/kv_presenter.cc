#include "kv_runtime.h"

namespace kv {

void PresenterStartIfWanted() {}
void PresenterChanged() {}

}  // namespace kv
