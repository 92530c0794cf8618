/*
 * Checks how a text with a host and an optional port becomes an endpoint, and what the endpoint is
 * before anything overrides it. Parsing yields either both parts or no value at all, while the
 * current endpoint is shared state that outlives a test.
 */
#include <gtest/gtest.h>

#include "update/ServiceEndpoint.h"

namespace {

TEST(ServiceEndpoint, ParsesHostAndOptionalPort)
{
  // Without a port 443 applies; otherwise it must lie between 1 and 65535. 65536 would wrap to 0
  // in 16 bits, so it has to be refused before it is narrowed. Schemes, paths, user names and
  // bracketed addresses are refused too.
  struct Case {
    const char* Text;
    bool Valid;
    const char* Host;
    uint16_t Port;
  } cases[] = {
      {.Text = "www.tavikdns.org", .Valid = true, .Host = "www.tavikdns.org", .Port = 443},
      {.Text = "localhost:8443", .Valid = true, .Host = "localhost", .Port = 8443},
      {.Text = "127.0.0.1:65535", .Valid = true, .Host = "127.0.0.1", .Port = 65535},
      {.Text = "a-b.example", .Valid = true, .Host = "a-b.example", .Port = 443},
      {.Text = "", .Valid = false, .Host = "", .Port = 0},
      {.Text = "host:", .Valid = false, .Host = "", .Port = 0},
      {.Text = "host:0", .Valid = false, .Host = "", .Port = 0},
      {.Text = "host:65536", .Valid = false, .Host = "", .Port = 0},
      {.Text = "host:12x", .Valid = false, .Host = "", .Port = 0},
      {.Text = "-bad.example", .Valid = false, .Host = "", .Port = 0},
      {.Text = "two..dots", .Valid = false, .Host = "", .Port = 0},
      {.Text = "evil.example/path", .Valid = false, .Host = "", .Port = 0},
      {.Text = "user@host", .Valid = false, .Host = "", .Port = 0},
      {.Text = "host name", .Valid = false, .Host = "", .Port = 0},
      {.Text = "https://host", .Valid = false, .Host = "", .Port = 0},
      {.Text = "[::1]:443", .Valid = false, .Host = "", .Port = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto parsed = ParseServiceEndpoint(c.Text);
    ASSERT_EQ(parsed.has_value(), c.Valid);
    // A refused text has no host or port to look at, and reading an empty optional is undefined.
    if (!c.Valid) continue;
    EXPECT_EQ(parsed->Host, c.Host);
    EXPECT_EQ(parsed->Port, c.Port);
  }
}

TEST(ServiceEndpoint, DefaultsToTheBuiltInHost)
{
  // Kept so that the last line can put it back for the tests that follow.
  const TServiceEndpoint saved = ServiceEndpoint();
  SetServiceEndpoint(TServiceEndpoint{});
  EXPECT_EQ(ServiceEndpoint().Host, "www.tavikdns.org");
  EXPECT_EQ(ServiceEndpoint().Port, 443);
  SetServiceEndpoint(saved);
}

}  // namespace
