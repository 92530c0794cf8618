// The update call over Schannel against HTTPS servers on 127.0.0.1 that
// scripts/test-windows starts: one with a certificate from a test CA that this
// test adds to the user's trusted roots, one with a self-signed certificate.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "support/LoopbackNames.h"
#include "support/LoopbackServers_win32.h"

#include "update/HostLookup.h"
#include "update/HttpExchange.h"
#include "update/ServiceEndpoint.h"
#include "update/TlsStream.h"
#include "update/TavikUtils.h"

namespace {

class SchannelUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const std::optional<TLoopbackServers> servers = LoopbackServers();
    if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
    TrustedPort_ = servers->TrustedPort;
    UntrustedPort_ = servers->UntrustedPort;
    SilentPort_ = servers->SilentPort;
    Servers_ = *servers;
  }

  TLoopbackServers Servers_;
  int TrustedPort_ = 0;
  int UntrustedPort_ = 0;
  int SilentPort_ = 0;
};

TEST_F(SchannelUpdateTest, RepliesOfATrustedServerAreClassified)
{
  struct Case {
    const char* Name;
    std::string Domain;
    bool Successful;
    TBalloonFlags Kind;
    std::string Description;
  } cases[] = {
      {.Name = "address changed",
       .Domain = "ok",
       .Successful = true,
       .Kind = bfInfo,
       .Description = "New IPv4: 203.0.113.7"},
      {.Name = "no change",
       .Domain = "nochange",
       .Successful = true,
       .Kind = bfInfo,
       .Description = "No update needed."},
      {.Name = "chunked body",
       .Domain = "chunked",
       .Successful = true,
       .Kind = bfInfo,
       .Description = "New IPv4: 203.0.113.7"},
      {.Name = "HTTP error",
       .Domain = "missing",
       .Successful = false,
       .Kind = bfWarning,
       .Description = "Failed to connect!\r\nResponse code: 404"},
  };
  SetServiceEndpoint({"localhost", static_cast<uint16_t>(TrustedPort_)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TUpdateResult result = UpdateDomain(c.Domain, "the-token");
    EXPECT_EQ(result.Successful, c.Successful);
    EXPECT_EQ(result.BalloonType, c.Kind);
    EXPECT_EQ(result.Description, c.Description);
    // The request went out byte for byte as the shared exchange builds it.
    EXPECT_EQ(Servers_.LastRequest(),
              BuildGetRequest(BuildUpdateTarget(c.Domain, "the-token"), "localhost",
                              static_cast<uint16_t>(TrustedPort_)));
  }
}

TEST_F(SchannelUpdateTest, ServersThatCannotBeTrustedFailTheConnection)
{
  struct Case {
    const char* Name;
    std::string Host;
    int Port;
  } cases[] = {
      {"self-signed certificate", "localhost", UntrustedPort_},
      {"certificate for another name", "127.0.0.1", TrustedPort_},
      {"nothing listening", "localhost", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetServiceEndpoint({c.Host, static_cast<uint16_t>(c.Port)});
    const TUpdateResult result = UpdateDomain("ok", "the-token");
    EXPECT_FALSE(result.Successful);
    EXPECT_EQ(result.BalloonType, bfError);
    EXPECT_EQ(result.Description, "Connection failed!");
  }
}

TEST_F(SchannelUpdateTest, ServersBelowTheStandardFailTheConnection)
{
  if (Servers_.PartialWildcardPort <= 0) GTEST_SKIP() << "needs the wildcard servers of scripts/test-windows";
  const TLoopbackNames names;
  struct Case {
    const char* Name;
    std::string Host;
    int Port;
    bool Accepted;
  } cases[] = {
      {.Name = "TLS 1.1 only", .Host = "localhost", .Port = Servers_.Tls11Port, .Accepted = false},
      {.Name = "certificate names only w*.<host's domain>",
       .Host = kWildcardTestHost,
       .Port = Servers_.PartialWildcardPort,
       .Accepted = false},
      {.Name = "certificate names *.<host's domain>",
       .Host = kWildcardTestHost,
       .Port = Servers_.WildcardPort,
       .Accepted = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetServiceEndpoint({c.Host, static_cast<uint16_t>(c.Port)});
    DeleteFileA((Servers_.StateDir + "\\request").c_str());
    const TUpdateResult result = UpdateDomain("tls-floor-and-names", "the-token");
    EXPECT_EQ(result.Successful, c.Accepted);
    EXPECT_EQ(Servers_.LastRequest().empty(), !c.Accepted) << "the token went out";
    if (!c.Accepted) {
      EXPECT_EQ(result.BalloonType, bfError);
      EXPECT_EQ(result.Description, "Connection failed!");
    }
  }
}

TEST_F(SchannelUpdateTest, TheIPv6AddressFollowsTheQueryOnlyWhenOneWasFound)
{
  struct Case {
    const char* Name;
    std::optional<std::string> IPv6;
    std::string RequestLine;
  } cases[] = {
      {"an address found", "2001:db8:1::5",
       "GET /update?domains=ok&token=the-token&verbose=true&ipv6=2001:db8:1::5 HTTP/1.1\r\n"},
      {"none found: the request as without the option", std::nullopt,
       "GET /update?domains=ok&token=the-token&verbose=true HTTP/1.1\r\n"},
  };
  SetServiceEndpoint({"localhost", static_cast<uint16_t>(TrustedPort_)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DeleteFileA((Servers_.StateDir + "\\request").c_str());
    const TUpdateResult result = UpdateDomainAndIPv6("ok", "the-token", c.IPv6);
    EXPECT_TRUE(result.Successful);
    EXPECT_EQ(result.Description, "New IPv4: 203.0.113.7");
    const std::string request = Servers_.LastRequest();
    EXPECT_EQ(request.substr(0, request.find('\n') + 1), c.RequestLine);
  }
}

TEST_F(SchannelUpdateTest, AServerThatStopsTalkingFailsTheConnection)
{
  // The wait bound is shortened here; the program waits 30 seconds.
  SetTlsWaitLimitForTests(std::chrono::milliseconds(500));
  // The whole exchange may last far longer: only the bound on each wait can end these soon.
  SetExchangeTimeLimitForTests(std::chrono::seconds(60));
  struct Case {
    const char* Name;
    std::string Domain;
    int Port;
  } cases[] = {
      {"silent during the handshake", "ok", SilentPort_},
      {"closed in the middle of the body", "truncated", TrustedPort_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetServiceEndpoint({"localhost", static_cast<uint16_t>(c.Port)});
    const auto start = std::chrono::steady_clock::now();
    const TUpdateResult result = UpdateDomain(c.Domain, "the-token");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(result.Successful);
    EXPECT_EQ(result.BalloonType, bfError);
    EXPECT_EQ(result.Description, "Connection failed!");
  }
  SetTlsWaitLimitForTests(kDefaultTlsWaitLimit);
  SetExchangeTimeLimitForTests(kDefaultExchangeTimeLimit);
}

}  // namespace
