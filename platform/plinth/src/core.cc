// The platform core object and its creation.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>

#include "plinth_util.h"
#include "win32_kernel.h"
#include "win32_native.h"

namespace {

// Reference-counted core. It starts with one reference, which creation hands to the caller, and
// deletes itself when the count reaches zero. The private destructor means only Release can
// destroy it.
class VLCore final : public IVLCore {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Both interfaces answer the same pointer, so the object has one COM identity. The reference
    // is added before the slot is filled.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVLCore)) {
      AddRef();
      *object = static_cast<IVLCore*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Interlocked operations let references be taken and dropped on several threads.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE CreateObject(REFCLSID clsid, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

  bool stopped() const { return stopped_.load(); }

 private:
  ~VLCore() = default;
  volatile LONG refs_ = 1;
  std::atomic<bool> stopped_{false};
};

std::mutex g_core_mutex;
VLCore* g_core = nullptr;  // the platform core; holds no reference of its own

// The slot is cleared right after the null check, so every later failure leaves it null. The
// stopped check comes before the class check. The interface check and the added reference come
// from QueryInterface.
HRESULT VLCore::CreateObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (stopped_.load()) return E_UNEXPECTED;
  if (!IsEqualCLSID(clsid, CLSID_VLCore)) return CLASS_E_CLASSNOTAVAILABLE;
  return QueryInterface(iid, object);
}

// The flag is set before taking the lock, so CreateObject refuses at once. Clearing g_core makes
// GetPlatformCore answer E_FAIL, and the next CreateObjectFromDllFile makes a fresh core.
// References already handed out stay usable.
HRESULT VLCore::Shutdown() {
  win32::TraceCall("IVLCore::Shutdown");
  stopped_.store(true);
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (g_core == this) g_core = nullptr;
  return S_OK;
}

// Drops any folder part and lower-cases each wide character, so L"C:\\Bin\\PLINTH.DLL" gives
// L"plinth.dll". Null gives an empty string.
std::wstring LowerBaseName(const wchar_t* path) {
  std::wstring s = path ? path : L"";
  size_t sep = s.find_last_of(L"\\/");
  if (sep != std::wstring::npos) s.erase(0, sep + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

}  // namespace

namespace Util {

namespace Com {

HRESULT CreateObjectFromDllFile(const wchar_t* dll_file, REFCLSID clsid, REFIID iid, void** object,
                                IUnknown* outer) {
  // The trace comes before every check, so rejected calls are recorded too.
  win32::TraceCall("Util::Com::CreateObjectFromDllFile", win32::Utf8FromWide(dll_file ? dll_file : L""));
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (LowerBaseName(dll_file) != L"plinth.dll") return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  if (!IsEqualCLSID(clsid, CLSID_VLCore)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!IsEqualIID(iid, IID_IVLCore) && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
  // Checking and creating under g_core_mutex keeps two concurrent first calls from making two
  // cores.
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (!g_core) {
    // refs_ starts at 1, and that single reference goes to the caller.
    g_core = new VLCore;  // the caller's reference
    *object = static_cast<IVLCore*>(g_core);
    return S_OK;
  }
  // Every later caller gets the same object with one more reference.
  g_core->AddRef();
  *object = static_cast<IVLCore*>(g_core);
  return S_OK;
}

}  // namespace Com

namespace Core {

// The HRESULT values are returned as an int. *core is written before the null check, so it reads
// null on E_FAIL.
int GetPlatformCore(IVLCore** core) {
  if (!core) return E_POINTER;
  std::lock_guard<std::mutex> lock(g_core_mutex);
  *core = g_core;
  if (!g_core) return E_FAIL;
  g_core->AddRef();
  return S_OK;
}

}  // namespace Core

}  // namespace Util
