/*
 * Turns a layout reference into a live window tree. The reference is parsed, the named window's
 * layout is loaded from the package resource folder, and this thread's dispatch window is looked
 * up before the tree is built. Each failure is reported on standard error and answers E_FAIL. The
 * custom object factory is held in an atomic, so the setter and the getter may run on different
 * threads.
 */
#include <atomic>
#include <string>

#include "kv/kv.h"
#include "kv_element_impl.h"
#include "kv_layout.h"
#include "kv_runtime.h"
#include "win32_native.h"

namespace Util {
namespace Kv {

namespace {
std::atomic<KvCustomObjectFactoryProc> g_factory{nullptr};
}

HRESULT RawCreateKvElementByXtml(wchar_t* reference, IKvElement** element, IKvElement* /*parent*/,
                                 IVLCore* /*core*/, int /*flags*/) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!reference) {
    kv::ReportError("no layout reference given");
    return E_FAIL;
  }
  const std::wstring ref = reference;
  const std::string shown = win32::Utf8FromWide(ref);
  kv::LayoutReference parsed;
  std::string error;
  if (!kv::ParseLayoutReference(ref, &parsed, &error)) {
    kv::ReportError("cannot create \"" + shown + "\": " + error);
    return E_FAIL;
  }
  const std::string resources = kv::ResourceDir();
  if (resources.empty()) {
    kv::ReportError("cannot create \"" + shown + "\": no platform package is loaded");
    return E_FAIL;
  }
  kv::LayoutNode layout;
  if (!kv::LoadWindowLayout(resources + "/" + parsed.file, parsed.element, &layout, &error)) {
    kv::ReportError("cannot create \"" + shown + "\": " + error);
    return E_FAIL;
  }
  // This is checked before anything is built, so a thread without a message queue fails here
  // instead of getting a window whose events could never arrive.
  HWND dispatch = kv::DispatchWindowOfThisThread(&error);
  if (!dispatch) {
    kv::ReportError("cannot create \"" + shown + "\": " + error);
    return E_FAIL;
  }
  kv::Element* window = kv::Element::BuildWindow(layout, dispatch);
  kv::TraceLine("create " + shown);
  *element = static_cast<IKvElement*>(window);
  return S_OK;
}

void SetCustomObjectFactory(KvCustomObjectFactoryProc factory) { g_factory.store(factory); }

KvCustomObjectFactoryProc GetCustomObjectFactory() { return g_factory.load(); }

}  // namespace Kv
}  // namespace Util
