// The identifier's inputs: hash texts, adapter choice, disk strings, brand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "hdd_fetcher.h"
#include "mac_fetcher.h"
#include "seq_id_generator.h"

namespace {

using OvMacID::CHddFetcher;
using OvMacID::CMacFetcher;

// Two outputs are checked against the published vectors. One is the 32-character lowercase text.
// The other is the raw digest, tested at its first and last byte by parsing the matching two hex
// characters, e.g. "9f" gives 159.
TEST(Md5Hex, DigestAndLowerCaseText) {
  // RFC 1321 test suite.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, hex] : cases) {
    BYTE digest[16];
    char text[33];
    // The buffer is prefilled with 'x', so std::string(text) only equals the expected hex if
    // Md5Hex wrote the terminator within the 33 bytes.
    std::memset(text, 'x', sizeof(text));
    OvMacID::Md5Hex(input, digest, sizeof(digest), text, sizeof(text));
    EXPECT_EQ(std::string(text), hex);
    EXPECT_EQ(digest[0], std::stoul(hex.substr(0, 2), nullptr, 16));
    EXPECT_EQ(digest[15], std::stoul(hex.substr(30, 2), nullptr, 16));
  }
}

// When either buffer is too small, Md5Hex writes no hash at all and zeroes only the sizes it was
// given. The text size must be at least 33 and the digest size at least 16.
TEST(Md5Hex, BuffersTooSmallAreOnlyCleared) {
  // 32 characters leave no room for the terminator.
  BYTE digest[16];
  char text[40];
  // The 0xAA fill proves the digest was actively cleared rather than left untouched.
  std::memset(digest, 0xAA, sizeof(digest));
  std::memset(text, 'x', sizeof(text));
  OvMacID::Md5Hex("abc", digest, sizeof(digest), text, 32);
  EXPECT_EQ(std::string(32, '\0'), std::string(text, 32));
  // Byte 32 still holding 'x' shows the clearing respected the size passed in, not the array size.
  EXPECT_EQ(text[32], 'x');  // nothing written past the given size
  EXPECT_EQ(std::vector<BYTE>(16, 0), std::vector<BYTE>(digest, digest + 16));

  std::memset(text, 'x', sizeof(text));
  // Here only the digest size (15) is short, and the text is still emptied: either shortfall fails
  // the whole call.
  OvMacID::Md5Hex("abc", digest, 15, text, 33);
  EXPECT_EQ(text[0], '\0');
}

// Each byte becomes two lowercase hex digits with the leading zero kept, e.g. 0x09 gives "09" and
// 0x0B gives "0b". The result is always 12 characters with no separators.
TEST(MacToText, TwelveLowerCaseDigits) {
  const BYTE a[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(OvMacID::MacToText(a), "001a2b3c4d5e");
  const BYTE b[6] = {0xFF, 0xFE, 0x09, 0x10, 0xA0, 0x0B};
  EXPECT_EQ(OvMacID::MacToText(b), "fffe0910a00b");
}

// An identify block with the texts stored as drives store them: two
// characters per word, the first character in the word's second byte.
std::vector<BYTE> IdentifyBlock(const std::string& serial, const std::string& firmware, const std::string& model) {
  // 512 bytes is 256 words, zeroed so that unused words read as zero.
  std::vector<BYTE> block(512, 0);
  // The text is padded with blanks to 2*words characters, and each pair is stored swapped. For
  // "WD" at word 10, 'W' goes to byte 21 and 'D' to byte 20.
  auto put = [&](int first_word, int words, std::string text) {
    text.resize(2 * words, ' ');
    for (int w = 0; w < words; ++w) {
      block[2 * (first_word + w) + 1] = static_cast<BYTE>(text[2 * w]);
      block[2 * (first_word + w)] = static_cast<BYTE>(text[2 * w + 1]);
    }
  };
  // The serial uses words 10–19 (20 characters), firmware 23–26 (8) and model 27–46 (40). These
  // are the first and last words passed to AtaIdentifyText below.
  put(10, 10, serial);
  put(23, 4, firmware);
  put(27, 20, model);
  return block;
}

// The word range is inclusive at both ends. AtaIdentifyText undoes the pair swap and drops the
// blank padding at the end, but keeps the serial's leading blanks.
TEST(AtaIdentifyText, KeepsLeadingBlanksDropsTrailingOnes) {
  const std::vector<BYTE> block = IdentifyBlock("   WD-WX1234   ", "80.00A80", "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(CHddFetcher::AtaIdentifyText(block.data(), 10, 19), "   WD-WX1234");
  EXPECT_EQ(CHddFetcher::AtaIdentifyText(block.data(), 23, 26), "80.00A80");
  EXPECT_EQ(CHddFetcher::AtaIdentifyText(block.data(), 27, 46), "WDC WD10EZEX-08WN4A0");
  // Unused words (zero) end the text.
  const std::vector<BYTE> empty(512, 0);
  // A first word of zero ends the text at once, giving an empty string.
  EXPECT_EQ(CHddFetcher::AtaIdentifyText(empty.data(), 10, 19), "");
}

// A text made of hex digit pairs that all decode to printable bytes is decoded, and any other
// printable text is kept as stored. Any character that is neither makes the result empty. Pair
// exchange then happens before the blanks are trimmed from both ends.
TEST(DescriptorText, HexOrPrintableThenSwapAndTrim) {
  struct Case {
    std::string stored;  // the text at the offset
    bool swap;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  WD-WX1234  ", false, "WD-WX1234"},       // blanks trimmed on both sides
      {"  WD-WX1234  ", true, "DWW-1X32 4"},       // pairs exchanged before the trim
      {"4142434445", false, "ABCDE"},              // hexadecimal byte pairs
      {"4241444346", true, "ABCDF"},               // decoded, then exchanged
      {"20204142", false, "AB"},                   // decoded blanks are trimmed too
      {"4 41", false, "@A"},                       // a blank counts as the digit 0: 40 41
      {"41 42", false, "41 42"},                   // ... but 41 04 would not be printable
      {"0141", false, "0141"},                     // byte 01 is not printable: the characters stay
      {"41Z", false, "41Z"},                       // not a hexadecimal digit: the characters stay
      {"ab\tc", false, ""},                        // a tab is neither hexadecimal nor printable
      {"abc", true, "bac"},                        // an odd last character stays where it is
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // The zero bytes after the text act as its terminator. Offset 20 is nonzero because an offset
    // of 0 means no text.
    std::vector<char> descriptor(64, 0);
    std::memcpy(descriptor.data() + 20, c.stored.data(), c.stored.size());
    EXPECT_EQ(CHddFetcher::DescriptorText(descriptor.data(), descriptor.size(), 20, c.swap), c.expected)
        << "'" << c.stored << "' swap " << c.swap;
  }
  // The buffer is filled with 'A' and has no terminator anywhere, so only the descriptor size can
  // stop a read.
  std::vector<char> descriptor(64, 'A');
  // Offset 0 means "no text" even though byte 0 holds 'A'.
  EXPECT_EQ(CHddFetcher::DescriptorText(descriptor.data(), descriptor.size(), 0, false), "");   // no text
  // An offset equal to the size lies outside the descriptor and yields nothing.
  EXPECT_EQ(CHddFetcher::DescriptorText(descriptor.data(), descriptor.size(), 64, false), "");  // outside
  // A text that runs to the end of the descriptor stops there.
  EXPECT_EQ(CHddFetcher::DescriptorText(descriptor.data(), descriptor.size(), 60, false), "AAAA");
}

// --- adapter choice -----------------------------------------------------------

struct AdapterCase {
  // Used as the gtest parameter name, so it must be unique and a valid identifier.
  const char* name;
  std::vector<fake::Interface> interfaces;
  // This value is compared with both the direct pick and the GetMac result.
  std::string expected_mac;  // MacToText form
};

// The table encodes the pick rule. A later adapter replaces the current one only if its class
// number from GetAdapterClass is strictly lower. Equal classes keep the earlier one, a later
// wireless adapter never replaces, and an adapter without an address is skipped. With no usable
// adapter, GetMac returns a fixed address.
std::vector<AdapterCase> AdapterCases() {
  using fake::Bus;
  // kPpp is the type given to the ppp interfaces. kNone goes with an empty address.
  const unsigned kPpp = 512, kNone = 65534;
  return {
      {"wireless_first_pci_ethernet_second",
       {{"wlan0", "00:00:00:00:00:01", 1, Bus::kPci, true}, {"eth0", "00:00:00:00:00:02", 1, Bus::kPci}},
       "000000000002"},
      {"pci_ethernet_stays_before_wireless",
       {{"eth0", "00:00:00:00:00:01", 1, Bus::kPci}, {"wlan0", "00:00:00:00:00:02", 1, Bus::kPci, true}},
       "000000000001"},
      {"virtual_ethernet_replaced_by_pci",
       {{"veth0", "00:00:00:00:00:01", 1, Bus::kVirtual}, {"eth0", "00:00:00:00:00:02", 1, Bus::kPci}},
       "000000000002"},
      {"usb_ethernet_replaced_by_virtio_on_pci",
       {{"usb0", "00:00:00:00:00:01", 1, Bus::kUsb}, {"ens3", "00:00:00:00:00:02", 1, Bus::kVirtioPci}},
       "000000000002"},
      {"equal_class_keeps_the_earlier",
       {{"eth0", "00:00:00:00:00:01", 1, Bus::kPci}, {"eth1", "00:00:00:00:00:02", 1, Bus::kPci}},
       "000000000001"},
      {"wireless_not_replaced_by_worse_ethernet",
       {{"wlan0", "00:00:00:00:00:01", 1, Bus::kPci, true}, {"veth0", "00:00:00:00:00:02", 1, Bus::kVirtual}},
       "000000000001"},
      {"later_wireless_never_replaces",
       {{"veth0", "00:00:00:00:00:01", 1, Bus::kVirtual}, {"wlan0", "00:00:00:00:00:02", 1, Bus::kPci, true}},
       "000000000001"},
      {"ppp_first_replaced_by_ethernet",
       {{"ppp0", "00:00:00:00:00:01", kPpp, Bus::kVirtual}, {"veth0", "00:00:00:00:00:02", 1, Bus::kVirtual}},
       "000000000002"},
      {"address_less_first_is_passed_over",
       {{"tun0", "", kNone, Bus::kVirtual}, {"wlan0", "00:00:00:00:00:02", 1, Bus::kPci, true}},
       "000000000002"},
      {"no_adapter_gives_the_fixed_address", {}, "1a2b3c4d5e6f"},
  };
}

// Makes gtest print the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class AdapterChoice : public ::testing::TestWithParam<AdapterCase> {};

// Loopback is added first in every case, so the check also shows that it never wins.
TEST_P(AdapterChoice, BestClassWins) {
  fake::Machine machine;
  machine.AddInterface({"lo", "00:00:00:00:00:00", 772, fake::Bus::kVirtual});
  for (const auto& i : GetParam().interfaces) machine.AddInterface(i);
  machine.Enter("Brand");

  // The choice over the list the stand-in gives.
  std::vector<IP_ADAPTER_INFO> list(16);
  // The size is in bytes, for 16 entries.
  ULONG size = static_cast<ULONG>(sizeof(IP_ADAPTER_INFO) * list.size());
  const DWORD listed = GetAdaptersInfo(list.data(), &size);
  if (GetParam().interfaces.empty()) {
    // With only loopback present, the list call reports no data rather than an empty success.
    EXPECT_EQ(listed, static_cast<DWORD>(ERROR_NO_DATA));  // loopback is not listed
  } else {
    ASSERT_EQ(listed, static_cast<DWORD>(ERROR_SUCCESS));
    BYTE picked[6] = {};
    // PickAdapter walks the list returned by GetAdaptersInfo and fills six bytes.
    ASSERT_TRUE(CMacFetcher::PickAdapter(list.data(), picked));
    EXPECT_EQ(OvMacID::MacToText(picked), GetParam().expected_mac);
  }

  // The whole route: the list loaded at run time, NetBIOS, the fallback.
  BYTE mac[6] = {};
  // GetMac returns true even in the empty case, because it falls back to the fixed address.
  EXPECT_TRUE(CMacFetcher::GetMac(mac));
  EXPECT_EQ(OvMacID::MacToText(mac), GetParam().expected_mac);
}

// The case name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Table, AdapterChoice, ::testing::ValuesIn(AdapterCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Class 0 is wired on PCI, virtio included. Class 1 is wireless on any bus, as wlan0 here sits on
// USB. Class 2 is wired on USB or virtual. Class 3 is the answer whenever the lookup fails.
TEST(AdapterClass, FromMediumAndBus) {
  fake::Machine machine;
  machine.AddInterface({"eth0", "00:00:00:00:00:01", 1, fake::Bus::kPci});
  machine.AddInterface({"ens3", "00:00:00:00:00:02", 1, fake::Bus::kVirtioPci});
  machine.AddInterface({"wlan0", "00:00:00:00:00:03", 1, fake::Bus::kUsb, true});
  machine.AddInterface({"usb0", "00:00:00:00:00:04", 1, fake::Bus::kUsb});
  machine.AddInterface({"veth0", "00:00:00:00:00:05", 1, fake::Bus::kVirtual});
  machine.AddInterface({"ppp0", "", 512, fake::Bus::kVirtual});
  machine.Enter("Brand");
  EXPECT_EQ(CMacFetcher::GetAdapterClass("eth0"), 0);
  EXPECT_EQ(CMacFetcher::GetAdapterClass("ens3"), 0);
  EXPECT_EQ(CMacFetcher::GetAdapterClass("wlan0"), 1);
  EXPECT_EQ(CMacFetcher::GetAdapterClass("usb0"), 2);
  EXPECT_EQ(CMacFetcher::GetAdapterClass("veth0"), 2);
  EXPECT_EQ(CMacFetcher::GetAdapterClass("ppp0"), 3);     // no medium value
  EXPECT_EQ(CMacFetcher::GetAdapterClass("absent0"), 3);  // no key
  // A 300-character name also ends in class 3.
  EXPECT_EQ(CMacFetcher::GetAdapterClass(std::string(300, 'x').c_str()), 3);
}

// --- disk strings ---------------------------------------------------------------

TEST(DiskInfo, StorageQueryTakesTheFirstPlausibleDisk) {
  // found says whether GetDiskInfo returns true. The three texts are only compared when it does.
  struct Case {
    const char* name;
    std::vector<fake::Disk> disks;
    bool found;
    std::string serial, model, firmware;
  };
  // A serial that is too short or is all dashes fails the plausibility check, and the next disk is
  // tried. One letter among dashes is enough. An empty serial means no disk is reported.
  const std::vector<Case> cases = {
      {"blanks_trimmed_on_both_sides",
       {{"sda", "   WD-WX1234   ", "WDC WD10EZEX-08WN4A0", "80.00A80"}},
       true, "WD-WX1234", "WDC WD10EZEX-08WN4A0", "80.00A80"},
      {"implausible_serial_skipped",
       {{"sda", "--", "First", "1"}, {"sdb", "S3Z9NB0K123456A", "Samsung SSD 860", "RVT02B6Q"}},
       true, "S3Z9NB0K123456A", "Samsung SSD 860", "RVT02B6Q"},
      {"letter_in_twentieth_place_is_enough",
       {{"vda", "-------------------X", "", ""}},
       true, "-------------------X", "", ""},
      {"odd_length_serial", {{"vda", "overlayblk1", "", ""}}, true, "overlayblk1", "", ""},
      {"no_serial_no_disk", {{"sda", "", "Model", "1"}}, false, "", "", ""},
      {"no_disk", {}, false, "", "", ""},
  };
  for (const auto& c : cases) {
    // Every expectation in the loop is labelled with the case name.
    SCOPED_TRACE(c.name);
    fake::Machine machine;
    // The virtual loop block comes first in every case and never supplies the disk strings.
    machine.AddVirtualBlock("loop0");
    for (const auto& d : c.disks) machine.AddDisk(d);
    machine.Enter("Brand");
    std::string serial, model, firmware;
    EXPECT_EQ(CHddFetcher::GetDiskInfo(serial, model, firmware), c.found);
    if (c.found) {
      EXPECT_EQ(serial, c.serial);
      EXPECT_EQ(model, c.model);
      EXPECT_EQ(firmware, c.firmware);
    }
  }
}

// The brand is read from PARLANE_CPU_BRAND. Text is kept up to the first zero, leading blanks
// included.
TEST(ProcessorBrand, UpToTheFirstZeroWithLeadingBlanks) {
  ::setenv("PARLANE_CPU_BRAND", "  Fake(R) Core(TM) i7 CPU @ 2.80GHz", 1);
  std::string brand;
  EXPECT_TRUE(OvMacID::GetProcessorBrand(brand));
  EXPECT_EQ(brand, "  Fake(R) Core(TM) i7 CPU @ 2.80GHz");

  // 48 characters fill the three leaves exactly.
  const std::string full(48, 'B');
  ::setenv("PARLANE_CPU_BRAND", full.c_str(), 1);
  // 48 characters fill the three 16-byte leaves exactly, with no room for a zero inside them.
  EXPECT_TRUE(OvMacID::GetProcessorBrand(brand));
  EXPECT_EQ(brand, full);

  ::setenv("PARLANE_CPU_BRAND", "", 1);
  // An empty brand returns false and also clears the output string.
  EXPECT_FALSE(OvMacID::GetProcessorBrand(brand));
  EXPECT_EQ(brand, "");
  ::unsetenv("PARLANE_CPU_BRAND");
}

}  // namespace
