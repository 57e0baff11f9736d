// COM and OLE initialisation counts, GUIDs, task memory and BSTRs.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ole2.h"
#include "win32_native.h"

namespace {

// The threading model chosen by the first successful initialise on the current thread.
enum class Mode { kNone, kApartment, kMulti };

struct ComState {
  Mode mode = Mode::kNone;
  int com_count = 0;
  int ole_count = 0;
};
// Each thread has its own counts, so initialising or uninitialising on one thread never changes
// another thread's state.
thread_local ComState t_com;

// The first call on a thread fixes the mode and returns S_OK. Later calls with the same mode only
// add to the count and return S_FALSE. A different mode returns RPC_E_CHANGED_MODE and counts
// nothing, so that call must not be paired with an uninitialise. Example: CoInitialize and then a
// multithreaded CoInitializeEx leave the count at 1.
HRESULT Initialize(DWORD co_init) {
  const Mode mode = (co_init & COINIT_APARTMENTTHREADED) ? Mode::kApartment : Mode::kMulti;
  if (t_com.com_count == 0) {
    t_com.mode = mode;
    t_com.com_count = 1;
    return S_OK;
  }
  if (t_com.mode != mode) return RPC_E_CHANGED_MODE;
  ++t_com.com_count;
  return S_FALSE;
}

void Uninitialize() {
  if (t_com.com_count == 0) return;
  // When the count reaches zero the mode is reset, so the next Initialize may pick a different
  // mode. Extra calls at zero are ignored.
  if (--t_com.com_count == 0) t_com.mode = Mode::kNone;
}

// getrandom may fill only part of the buffer or be interrupted by a signal, so the loop goes on
// until n reaches zero. Any error other than EINTR gives false.
bool FillRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The byte length sits in the 32 bits before the characters; the block
// starts one wchar_t (4 bytes here) before them to keep the characters
// aligned.
constexpr size_t kPrefix = sizeof(std::uint32_t) > alignof(OLECHAR) ? sizeof(std::uint32_t) : alignof(OLECHAR);

// Returns the 32-bit length word that lies kPrefix bytes before the characters. It is only
// meaningful for pointers returned by SysAllocStringLen.
std::uint32_t* PrefixOf(BSTR s) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix); }

}  // namespace

extern "C" {

HRESULT CoInitializeEx(LPVOID, DWORD co_init) {
  win32::TraceCall("CoInitializeEx", (co_init & COINIT_APARTMENTTHREADED) ? "apartment" : "multi");
  return Initialize(co_init);
}

HRESULT CoInitialize(LPVOID) {
  win32::TraceCall("CoInitialize");
  return Initialize(COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  win32::TraceCall("CoUninitialize");
  Uninitialize();
}

// The OLE count grows on S_OK and on S_FALSE, since FAILED treats both as success. OleUninitialize
// can therefore only undo calls that succeeded.
HRESULT OleInitialize(LPVOID) {
  win32::TraceCall("OleInitialize");
  HRESULT hr = Initialize(COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  ++t_com.ole_count;
  return hr;
}

void OleUninitialize() {
  win32::TraceCall("OleUninitialize");
  // An unmatched OleUninitialize leaves the COM count alone as well.
  if (t_com.ole_count == 0) return;
  --t_com.ole_count;
  Uninitialize();
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char b[16];
  if (!FillRandom(b, sizeof b)) return E_FAIL;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Data1 to Data3 are read big-endian from the random bytes, after the version and variant bits
  // are set. Example: b[6] = 0xAB becomes 0x4B, and b[8] = 0xFF becomes 0xBF.
  guid->Data1 = (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
                (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
  guid->Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  guid->Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}

int StringFromGUID2(REFGUID g, LPOLESTR text, int max) {
  // The braced form has 38 characters plus the terminator, so at least 39 OLECHARs are needed. The
  // count returned includes the terminator.
  if (!text || max < 39) return 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < 39; ++i) text[i] = static_cast<OLECHAR>(static_cast<unsigned char>(buf[i]));
  return 39;
}

// A zero size still allocates one byte, so a successful call never returns null.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID p) { std::free(p); }

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The block holds the length word, then the characters, then a terminator. The cap keeps the
  // byte count within the 32-bit word. With a 4-byte OLECHAR, length 3 stores 12.
  const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  if (bytes > 0xFFFFFFF0u) return nullptr;
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  auto s = reinterpret_cast<BSTR>(block + kPrefix);
  *PrefixOf(s) = static_cast<std::uint32_t>(bytes);
  // Null text gives a zeroed string of the requested length.
  if (text) {
    std::memcpy(s, text, bytes);
  } else {
    std::memset(s, 0, bytes);
  }
  // The terminator is written but not counted in the stored length.
  s[length] = L'\0';
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  // The length comes from wcslen, so copying stops at the first embedded null. Null text returns
  // nullptr.
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // The new string is made before the old one is freed, so *bstr is unchanged when allocation
  // fails. Null text frees *bstr, sets it to null and returns TRUE.
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  // The whole block is freed from its start, kPrefix bytes before the characters.
  if (bstr) std::free(reinterpret_cast<char*>(bstr) - kPrefix);
}

// The character count is the stored byte count divided by the character size.
UINT SysStringLen(BSTR bstr) { return bstr ? *PrefixOf(bstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? *PrefixOf(bstr) : 0; }

}  // extern "C"
