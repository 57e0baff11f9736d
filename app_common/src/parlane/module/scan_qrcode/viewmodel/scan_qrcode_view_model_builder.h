// The module's view-model factory.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/view_model.h"

namespace scan_qrcode {

constexpr int32_t kScanQrcodeIconViewModelType = 0x09dbefec;
constexpr int32_t kScanQrcodeViewModelType = 0x389cdeb7;

// The view model of `type` with its type set; empty for an unknown type.
std::shared_ptr<framework::StatefulViewModel> Build(int32_t type);

}  // namespace scan_qrcode
