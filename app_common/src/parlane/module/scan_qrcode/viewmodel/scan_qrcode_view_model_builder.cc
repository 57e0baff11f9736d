/*
 * Builds a new view model for a known type code, stamps that code on it with SetType, and returns
 * empty, after logging an error, for any other code.
 */
#include "viewmodel/scan_qrcode_view_model_builder.h"

#include "logwriter/logwriter.h"
#include "viewmodel/scan_qrcode_icon_view_model.h"
#include "viewmodel/scan_qrcode_view_model.h"

namespace scan_qrcode {

std::shared_ptr<framework::StatefulViewModel> Build(int32_t type) {
  std::shared_ptr<framework::StatefulViewModel> vm;
  if (type == kScanQrcodeIconViewModelType) {
    vm = std::make_shared<ScanQrcodeIconViewModel>();
  } else if (type == kScanQrcodeViewModelType) {
    vm = std::make_shared<ScanQrcodeViewModel>();
  }
  if (!vm) {
    PLOG_FN(1, "scan_qrcode::Build") << "vm can not be null!";
    return nullptr;
  }
  // SetType is reached only once construction has succeeded, so every model returned carries the
  // code it was built for.
  vm->SetType(type);
  return vm;
}

}  // namespace scan_qrcode
