#include <gtest/gtest.h>

#include "update/ServiceEndpoint.h"

namespace {

TEST(ServiceEndpoint, ParsesHostAndOptionalPort)
{
  struct Case {
    const char* Text;
    bool Valid;
    const char* Host;
    uint16_t Port;
  } cases[] = {
      {"www.tavikdns.org", true, "www.tavikdns.org", 443},
      {"localhost:8443", true, "localhost", 8443},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"a-b.example", true, "a-b.example", 443},
      {"", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12x", false, "", 0},
      {"-bad.example", false, "", 0},
      {"two..dots", false, "", 0},
      {"evil.example/path", false, "", 0},
      {"user@host", false, "", 0},
      {"host name", false, "", 0},
      {"https://host", false, "", 0},
      {"[::1]:443", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto parsed = ParseServiceEndpoint(c.Text);
    ASSERT_EQ(parsed.has_value(), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(parsed->Host, c.Host);
    EXPECT_EQ(parsed->Port, c.Port);
  }
}

TEST(ServiceEndpoint, DefaultsToTheBuiltInHost)
{
  const TServiceEndpoint saved = ServiceEndpoint();
  SetServiceEndpoint(TServiceEndpoint{});
  EXPECT_EQ(ServiceEndpoint().Host, "www.tavikdns.org");
  EXPECT_EQ(ServiceEndpoint().Port, 443);
  SetServiceEndpoint(saved);
}

}  // namespace
