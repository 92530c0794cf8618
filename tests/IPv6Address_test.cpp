// Which IPv6 address is published, and how it is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <net/if.h>
#endif

#include "support/IPv6Address.h"

namespace {

// The address from its text, for the tables only (full or with one "::").
TIPv6Bytes Bytes(const std::string& Text)
{
  // Groups before "::" collect in head and groups after it in tail, with side pointing at the list
  // being filled. Without "::" tail stays empty.
  std::vector<std::string> head, tail;
  std::vector<std::string>* side = &head;
  std::string group;
  // Runs one step past the last character, so that the end of the text closes the last group just
  // as a colon does.
  for (size_t i = 0; i <= Text.size(); ++i) {
    if (i == Text.size() || Text[i] == ':') {
      // A group is empty next to a "::" at either end of the text: "::1" has nothing in front of
      // it to add.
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
  // Fills the gap with zeros: 2001:db8:1::5 has three groups in head and one in tail, so head
  // grows to 7. The text must not have more than 8 groups, and a full address is left as it is.
  groups.resize(8 - tail.size(), "0");
  groups.insert(groups.end(), tail.begin(), tail.end());
  TIPv6Bytes bytes{};
  for (size_t g = 0; g < 8; ++g) {
    const unsigned long value = std::stoul(groups[g], nullptr, 16);
    // The high byte goes first, in network order: db8 gives 0D and then B8. Each group has to fit
    // in 16 bits.
    bytes[2 * g] = static_cast<uint8_t>(value >> 8);
    bytes[2 * g + 1] = static_cast<uint8_t>(value);
  }
  return bytes;
}

// Builds a candidate that can be picked if its address is global; With then spoils one property at
// a time.
TIPv6Candidate On(uint32_t Interface, const std::string& Address)
{
  TIPv6Candidate c;
  c.Address = Bytes(Address);
  c.InterfaceIndex = Interface;
  c.InterfaceUp = true;
  return c;
}

// Works on a copy and returns it, so a table row can change a candidate in the middle of an
// initializer.
template <class TChange>
TIPv6Candidate With(TIPv6Candidate C, TChange Change)
{
  Change(C);
  return C;
}

// Filters come first: a temporary, deprecated, tentative or duplicate address drops out, as does
// one on a loopback or down interface and one that is not global, such as fd00::5 or febf::1.
// Among those left the default route's interface wins, then the lowest index, then the lowest
// address. If the default route's interface 3 has only a temporary address, the choice falls back
// to interface 2.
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
    // The number after the candidates is the index of the interface with the default route; 0
    // means there is none.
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
      // ASSERT leaves the test here on failure, so the empty optional is not dereferenced below.
      ASSERT_TRUE(picked.has_value());
      EXPECT_EQ(FormatIPv6(*picked), c.Picked);
    }
  }
}

// Letters are lower case, leading zeros go, and "::" replaces the longest run of at least two zero
// groups. In 2001:db8:0:0:1:0:0:1 both runs have two groups, so the first is shortened and the
// second written out.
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
      {"2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8:0:1:1:1:1:1"},  // a lone zero group is never "::"
      {"2001:0db8:0001:0001:0001:0001:0001:0000", "2001:db8:1:1:1:1:1:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatIPv6(Bytes(c.Full)), c.Written) << c.Full;
}

#ifndef _WIN32
// What the system reports, read in a private network namespace with two default routes.
TEST(IPv6Address, TheDefaultRouteWithTheLowestMetricDecides)
{
  // The test runs in two passes. The outer one finds the variable unset, builds the namespace and
  // starts this same binary in it for this one test; the inner one finds it set, checks and
  // returns, so it does not build another namespace.
  if (const char* inside = std::getenv("TAVIK_INSIDE_NETNS"); inside && *inside) {
    const TIPv6Addresses found = ReadIPv6Addresses();
    // Asked for by name, as the kernel hands out the index numbers.
    EXPECT_EQ(found.DefaultRouteInterface, if_nametoindex("tvb")) << "the route of metric 100, not 200";
    EXPECT_EQ(PublishedIPv6Address(), "2001:db8:b::5");
    return;
  }
  // The lower metric on the later interface: neither the first interface nor the first route wins by itself.
  const std::string script =
      "set -e; for p in a b; do ip link add tv$p type veth peer name tv${p}p; ip link set tv$p up; "
      "ip link set tv${p}p up; ip -6 addr add 2001:db8:$p::5/64 dev tv$p nodad; done; "
      "ip -6 route add default via 2001:db8:a::1 dev tva metric 200; "
      "ip -6 route add default via 2001:db8:b::1 dev tvb metric 100; "
      "TAVIK_INSIDE_NETNS=1 exec \"$0\" --gtest_filter=IPv6Address.TheDefaultRouteWithTheLowestMetricDecides";
  // The new user namespace maps the caller to root, which the ip commands need, and -n adds a
  // network of its own. Where the system does not allow this, the test is skipped and does not
  // fail.
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  // Resolved here and not in the script, where /proc/self would mean the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The script stands in single quotes, so its $ signs and double quotes reach the inner shell
  // unchanged; neither it nor the path may contain a single quote. The path after it becomes $0,
  // which the script executes.
  const std::string command = "unshare -rn sh -c '" + script + "' '" + self + "' >/dev/null";
  // The script's exec hands on the exit status of the inner test run, and set -e ends it early if
  // an ip command fails, so 0 means that both setup and checks succeeded.
  EXPECT_EQ(std::system(command.c_str()), 0) << "the check inside the namespace failed; run: " << command;
}
#endif

}  // namespace
