// Which IPv6 address is published, and how it is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/IPv6Address.h"

namespace {

// The address from its text, for the tables only (full or with one "::").
TIPv6Bytes Bytes(const std::string& Text)
{
  std::vector<std::string> head, tail;
  std::vector<std::string>* side = &head;
  std::string group;
  for (size_t i = 0; i <= Text.size(); ++i) {
    if (i == Text.size() || Text[i] == ':') {
      if (!group.empty()) side->push_back(group);
      group.clear();
      if (i + 1 < Text.size() && Text[i] == ':' && Text[i + 1] == ':') {
        side = &tail;
        ++i;
      }
    } else {
      group += Text[i];
    }
  }
  std::vector<std::string> groups = head;
  groups.resize(8 - tail.size(), "0");
  groups.insert(groups.end(), tail.begin(), tail.end());
  TIPv6Bytes bytes{};
  for (size_t g = 0; g < 8; ++g) {
    const unsigned long value = std::stoul(groups[g], nullptr, 16);
    bytes[2 * g] = static_cast<uint8_t>(value >> 8);
    bytes[2 * g + 1] = static_cast<uint8_t>(value);
  }
  return bytes;
}

TIPv6Candidate On(uint32_t Interface, const std::string& Address)
{
  TIPv6Candidate c;
  c.Address = Bytes(Address);
  c.InterfaceIndex = Interface;
  c.InterfaceUp = true;
  return c;
}

template <class TChange>
TIPv6Candidate With(TIPv6Candidate C, TChange Change)
{
  Change(C);
  return C;
}

TEST(IPv6Address, OneStableGlobalAddressIsPicked)
{
  const auto temporary = [](TIPv6Candidate& C) { C.Temporary = true; };
  const auto deprecated = [](TIPv6Candidate& C) { C.Deprecated = true; };
  const auto tentative = [](TIPv6Candidate& C) { C.Tentative = true; };
  const auto failed = [](TIPv6Candidate& C) { C.DadFailed = true; };
  const auto down = [](TIPv6Candidate& C) { C.InterfaceUp = false; };
  const auto loopback = [](TIPv6Candidate& C) { C.InterfaceLoopback = true; };
  struct Case {
    const char* Name;
    TIPv6Addresses Addresses;
    const char* Picked;  // nullptr: none
  } cases[] = {
      {"nothing at all", {}, nullptr},
      {"temporary and stable: the stable one",
       {{With(On(2, "2001:db8:1::abcd"), temporary), On(2, "2001:db8:1::5")}, 0}, "2001:db8:1::5"},
      {"deprecated", {{With(On(2, "2001:db8:1::5"), deprecated)}, 0}, nullptr},
      {"tentative", {{With(On(2, "2001:db8:1::5"), tentative)}, 0}, nullptr},
      {"duplicate found", {{With(On(2, "2001:db8:1::5"), failed)}, 0}, nullptr},
      {"unique-local only", {{On(2, "fd00::5"), On(2, "fc12::1")}, 0}, nullptr},
      {"link-local only", {{On(2, "fe80::1"), On(2, "febf::1")}, 0}, nullptr},
      {"loopback, IPv4-mapped, multicast, unspecified",
       {{On(1, "::1"), On(2, "::ffff:c000:201"), On(2, "ff02::1"), On(2, "::")}, 0}, nullptr},
      {"an interface that is down", {{With(On(2, "2001:db8:1::5"), down)}, 0}, nullptr},
      {"a loopback interface", {{With(On(1, "2001:db8:1::5"), loopback)}, 0}, nullptr},
      {"several interfaces, no default route: lowest index, then lowest address",
       {{On(3, "2001:db8:3::1"), On(2, "2001:db8:2::9"), On(2, "2001:db8:2::7")}, 0}, "2001:db8:2::7"},
      {"several interfaces: the one with the default route",
       {{On(2, "2001:db8:2::7"), On(3, "2001:db8:3::1")}, 3}, "2001:db8:3::1"},
      {"the default route's interface holds only a temporary one",
       {{On(2, "2001:db8:2::7"), With(On(3, "2001:db8:3::1"), temporary)}, 3}, "2001:db8:2::7"},
      {"beside link-local, unique-local and a deprecated one",
       {{On(2, "fe80::5"), On(2, "fd00::5"), With(On(2, "2001:db8:1::6"), deprecated), On(2, "2001:db8:1::5")}, 2},
       "2001:db8:1::5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::optional<TIPv6Bytes> picked = PickPublishedIPv6(c.Addresses);
    if (!c.Picked) {
      EXPECT_EQ(picked, std::nullopt);
    } else {
      ASSERT_TRUE(picked.has_value());
      EXPECT_EQ(FormatIPv6(*picked), c.Picked);
    }
  }
}

TEST(IPv6Address, WrittenInTheRecommendedForm)
{
  struct Case {
    const char* Full;
    const char* Written;
  } cases[] = {
      {"2001:0db8:0001:0000:0000:0000:0000:0005", "2001:db8:1::5"},
      {"2001:0db8:0000:0001:0000:0000:0000:0001", "2001:db8:0:1::1"},  // one zero group stays
      {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},  // the first of equal runs
      {"2001:0db8:0000:0000:0000:0001:0000:0000", "2001:db8::1:0:0"},  // the longer run wins
      {"2001:0DB8:ABCD:0012:0000:0000:0000:0000", "2001:db8:abcd:12::"},
      {"0000:0000:0000:0000:0000:0000:0000:0000", "::"},
      {"2a00:1450:4001:0813:0000:0000:0000:200e", "2a00:1450:4001:813::200e"},
      {"2001:0db8:0001:0002:0003:0004:0005:0006", "2001:db8:1:2:3:4:5:6"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatIPv6(Bytes(c.Full)), c.Written) << c.Full;
}

}  // namespace
