// COM and OLE initialisation counts, GUIDs and BSTRs.
#include <ole2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each value names one COM or OLE initialise or uninitialise call, so that a case can be written
// as a list of steps, each paired with the HRESULT it expects.
enum Op { kCoApt, kCoMta, kCoInit, kCoUninit, kOleInit, kOleUninit };

// The uninitialise calls return nothing, so S_OK is reported for them and only the initialise
// calls' results are really checked; E_FAIL is reached only for a value outside the enum.
HRESULT Apply(Op op) {
  switch (op) {
    case kCoApt: return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    case kCoMta: return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    case kCoInit: return CoInitialize(nullptr);
    case kCoUninit: CoUninitialize(); return S_OK;
    case kOleInit: return OleInitialize(nullptr);
    case kOleUninit: OleUninitialize(); return S_OK;
  }
  return E_FAIL;
}

// Steps run in order and share the thread's count. For example, in the first case CoInitialize
// counts to 1 (S_OK) and then 2 (S_FALSE), and two uninits bring it back to 0, so a later
// multithreaded init gets S_OK instead of RPC_E_CHANGED_MODE.
TEST(ComInit, PerThreadCountsAndModes) {
  struct Step {
    Op op;
    HRESULT want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first S_OK, repeat S_FALSE, balanced",
       {{kCoInit, S_OK}, {kCoInit, S_FALSE}, {kCoUninit, S_OK}, {kCoUninit, S_OK}, {kCoMta, S_OK}}},
      {"other mode refused while counted",
       {{kCoApt, S_OK}, {kCoMta, RPC_E_CHANGED_MODE}, {kCoUninit, S_OK}, {kCoMta, S_OK}}},
      {"OLE starts COM apartment-threaded",
       {{kOleInit, S_OK}, {kCoInit, S_FALSE}, {kCoMta, RPC_E_CHANGED_MODE}, {kCoUninit, S_OK},
        {kOleUninit, S_OK}, {kCoMta, S_OK}}},
      {"OLE after multithreaded COM fails, and its uninit leaves COM alone",
       {{kCoMta, S_OK}, {kOleInit, RPC_E_CHANGED_MODE}, {kOleUninit, S_OK}, {kCoMta, S_FALSE}}},
      {"repeated OLE", {{kOleInit, S_OK}, {kOleInit, S_FALSE}, {kOleUninit, S_OK}, {kCoInit, S_FALSE}}},
      {"uninit without init does nothing", {{kCoUninit, S_OK}, {kOleUninit, S_OK}, {kCoMta, S_OK}}},
  };
  for (const auto& c : cases) {
    // A fresh thread per case: the counts belong to the thread.
    std::thread([&] {
      // The case name and step index locate a failure, and a wrong count at one step can shift the
      // results of every later step in that case.
      for (size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_EQ(Apply(c.steps[i].op), c.steps[i].want) << c.name << ", step " << i;
      }
    }).join();
  }
}

// The main thread holds the multithreaded mode while a second thread still gets S_OK for apartment
// mode, so the mode and count are per thread.
TEST(ComInit, ThreadsAreIndependent) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
}

TEST(Guid, RandomVersion4AndText) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // Each GUID must carry version 4 in the top nibble of Data3 and the variant bits 10 in the top
    // of Data4[0].
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    wchar_t text[39];
    // 39 is the 38 characters of the braced, hyphenated form plus the NUL, and the return value
    // counts that NUL.
    ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
    seen.insert(text);
  }
  // A set of 64 distinct strings shows that no GUID repeated.
  EXPECT_EQ(seen.size(), 64u);
  const GUID known = {0x2289D8B7, 0xC29A, 0x47AE, {0x9A, 0x7E, 0x7B, 0x78, 0x4E, 0x50, 0x2B, 0x30}};
  wchar_t text[39];
  StringFromGUID2(known, text, 39);
  EXPECT_STREQ(text, L"{2289D8B7-C29A-47AE-9A7E-7B784E502B30}");
  // A buffer one character short gets nothing written and a result of 0.
  EXPECT_EQ(StringFromGUID2(known, text, 38), 0);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Bstr, LengthPrefixAndNulInside) {
  BSTR s = SysAllocStringLen(L"ab\0cd", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  // The byte length is the character count times sizeof(OLECHAR), with no terminator counted.
  EXPECT_EQ(SysStringByteLen(s), 5u * sizeof(OLECHAR));
  EXPECT_EQ(std::wstring(s, 5), std::wstring(L"ab\0cd", 5));
  // A terminator still follows the counted characters, even though the string holds a NUL inside.
  EXPECT_EQ(s[5], L'\0');
  SysFreeString(s);

  BSTR z = SysAllocStringLen(nullptr, 3);  // zeroed
  EXPECT_EQ(std::wstring(z, 3), std::wstring(3, L'\0'));
  // Reallocation takes the new string's length, 3 here, and its contents.
  EXPECT_TRUE(SysReAllocString(&z, L"new"));
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_STREQ(z, L"new");
  SysFreeString(z);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

}  // namespace
