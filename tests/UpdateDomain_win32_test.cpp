// The update call over Schannel against HTTPS servers on 127.0.0.1 that
// scripts/test-windows starts: one with a certificate from a test CA that this
// test adds to the user's trusted roots, one with a self-signed certificate.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/LoopbackNames.h"
#include "support/LoopbackServers_win32.h"

#include "update/HostLookup.h"
#include "update/HttpExchange.h"
#include "update/ServiceEndpoint.h"
#include "update/TlsStream.h"
#include "update/TavikUtils.h"
#include "update/UpdateCause.h"

namespace {

using namespace std::chrono_literals;

// What the log says of an exchange that failed at a step, for a reason.
std::string FailedLine(const std::string& Why) { return "- Connection failed: " + Why; }

// A loopback port that nothing listens on: bound once, then let go.
int UnusedPort()
{
  WSADATA data;
  // Winsock counts its startups per process, so this call and the WSACleanup below pair up without
  // ending a startup that other code in the process has made.
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The braces zero the port, and binding to port 0 makes the system choose a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  // Bind does not write the chosen port back into the address, so it has to be asked for, and
  // while the socket is still open.
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(s);
  WSACleanup();
  // The address is a local copy that outlives the socket. Its port is in network byte order: 8080
  // is stored as the bytes 1F 90, and ntohs turns them into a plain int.
  return ntohs(address.sin_port);
}

// Each test gets a new fixture object. The endpoint and the time limits are set through free
// functions instead, so they do not start afresh with it, and the tests set what they depend on.
class SchannelUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const std::optional<TLoopbackServers> servers = LoopbackServers();
    // GTEST_SKIP returns from SetUp and gtest then leaves the test body out, so the optional is
    // dereferenced below only when it holds a value.
    if (!servers) GTEST_SKIP() << "needs the loopback servers of scripts/test-windows";
    TrustedPort_ = servers->TrustedPort;
    UntrustedPort_ = servers->UntrustedPort;
    SilentPort_ = servers->SilentPort;
    Servers_ = *servers;
  }

  // The whole record is kept beside the three ports because tests also need its other ports, its
  // state folder and the last request it saw.
  TLoopbackServers Servers_;
  int TrustedPort_ = 0;
  int UntrustedPort_ = 0;
  int SilentPort_ = 0;
};

// One server gives the different replies: the cases differ in the domain they send, and that
// decides what comes back. The chunked case expects the same text as the plain one, so the
// transfer form must not show in the result.
TEST_F(SchannelUpdateTest, RepliesOfATrustedServerAreClassified)
{
  struct Case {
    const char* Name;
    std::string Domain;
    bool Successful;
    // An HTTP error is a warning here, since a reply did arrive. The tests below expect bfError
    // where the connection itself failed.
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
  // Set once before the loop, as the four cases talk to the same port.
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

// The cause in words and the console's line, each from a real exchange over Schannel.
TEST_F(SchannelUpdateTest, EachFailureSaysItsCauseInWords)
{
  // This bound ends the stalled server's case after about a second, and it also appears in that
  // case's text as "within 1 s". Changing one means changing the other.
  SetTlsWaitLimitForTests(1s);
  // The opening of Line depends on how far the exchange got: "Failed to connect" for an HTTP error
  // status, "Update response was NOT OK" for a reply whose content is a refusal or not understood,
  // and "Connection failed" when no complete reply came. The rest of Line is the text in Cause.
  struct Case {
    const char* Name;
    std::string Host;
    int Port;
    std::string Domain;
    std::string Cause;
    std::string Line;  // standard error of the console program
  } cases[] = {
      {"401", "localhost", TrustedPort_, "unauthorized", "the service refused the token (HTTP 401): check the token",
       "Failed to connect: the service refused the token (HTTP 401): check the token"},
      {"403", "localhost", TrustedPort_, "forbidden", "the service refused the token (HTTP 403): check the token",
       "Failed to connect: the service refused the token (HTTP 403): check the token"},
      {"KO", "localhost", TrustedPort_, "refused",
       "the service refused the update: check the domain names and the token",
       "Update response was NOT OK: the service refused the update: check the domain names and the token"},
      {"404", "localhost", TrustedPort_, "missing", "the service answered HTTP 404",
       "Failed to connect: the service answered HTTP 404"},
      {"503", "localhost", Servers_.BusyPort, "ok", "the service has a problem (HTTP 503)",
       "Failed to connect: the service has a problem (HTTP 503)"},
      {"a reply of three lines", "localhost", TrustedPort_, "threelines", "the service's reply was not understood",
       "Update response was NOT OK: the service's reply was not understood"},
      {"reply cut off", "localhost", TrustedPort_, "truncated", "the service's reply was cut off",
       "Connection failed: the service's reply was cut off"},
      {"stalled server", "localhost", SilentPort_, "ok", "no reply from the service within 1 s",
       "Connection failed: no reply from the service within 1 s"},
      {"refused port", "localhost", UnusedPort(), "ok", "the service could not be reached (connection refused)",
       "Connection failed: the service could not be reached (connection refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Ports are kept as int in the fixture and narrowed here, at the endpoint. Host and port vary
    // by row, so the endpoint is set anew for each case.
    SetServiceEndpoint({c.Host, static_cast<uint16_t>(c.Port)});
    const TUpdateResult result = UpdateDomain(c.Domain, "the-token");
    EXPECT_FALSE(result.Successful);
    EXPECT_EQ(result.Cause, c.Cause);
    EXPECT_EQ(FailureLine(result), c.Line);
  }
  // The cases below do not time a wait, so they run with the default limit again. The checks above
  // are EXPECTs, which do not leave the test, so a failed case still reaches this line.
  SetTlsWaitLimitForTests(kDefaultTlsWaitLimit);

  // The certificate's cases carry Schannel's reason with its code in the brackets.
  struct CertificateCase {
    const char* Name;
    std::string Host;
    int Port;
    std::string Cause;
  } certificates[] = {
      {"self-signed certificate", "localhost", UntrustedPort_,
       "the service's certificate was not trusted (self-signed or untrusted root, CERT_E_UNTRUSTEDROOT): check the "
       "date and time, or a network that intercepts secure connections"},
      {"certificate for another name", "127.0.0.1", TrustedPort_,
       "the service's certificate is for another name (hostname mismatch, CERT_E_CN_NO_MATCH): a network may "
       "intercept secure connections"},
  };
  // The second case uses the server whose certificate is trusted under localhost, but asks for it
  // as 127.0.0.1. Only the name differs, which separates a name mismatch from an untrusted root.
  for (const CertificateCase& c : certificates) {
    SCOPED_TRACE(c.Name);
    SetServiceEndpoint({c.Host, static_cast<uint16_t>(c.Port)});
    const TUpdateResult result = UpdateDomain("ok", "the-token");
    EXPECT_EQ(result.Cause, c.Cause);
    EXPECT_EQ(FailureLine(result), "Connection failed: " + c.Cause);
  }

  // A name that does not resolve.
  SetHostLookupForTests([](const std::string&) { return std::vector<TIPv4Address>{}; });
  // The lookup set above returns an empty list for whatever name it is given, so this case does
  // not depend on the machine's DNS, and there is no address to connect to on port 443.
  SetServiceEndpoint({"update.tavik.test", 443});
  const TUpdateResult unresolved = UpdateDomain("ok", "the-token");
  // Cleared before the check, so that the empty lookup does not stay in force for later tests.
  SetHostLookupForTests(nullptr);
  EXPECT_EQ(FailureLine(unresolved),
            "Connection failed: the service's name could not be resolved: is the network up?");
}

// Covers the balloon, where the test above covers the cause: three different reasons must end in
// the same short description and the same error kind.
TEST_F(SchannelUpdateTest, ServersThatCannotBeTrustedFailTheConnection)
{
  // The last case counts on port 1 of the loopback having no listener.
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
  // This object is not read again. It is held for what its constructor and destructor do, and so
  // must live until the loop is over.
  const TLoopbackNames names;
  struct Case {
    const char* Name;
    std::string Host;
    int Port;
    // Decides two checks: whether the update succeeds, and whether the server recorded a request
    // at all.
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
    // Removes the request recorded earlier. Otherwise a refused case could find the request of a
    // previous case or test and report a token as sent when none was.
    DeleteFileA((Servers_.StateDir + "\\request").c_str());
    const TUpdateResult result = UpdateDomain("tls-floor-and-names", "the-token");
    EXPECT_EQ(result.Successful, c.Accepted);
    // The token travels in the request's query, so a refused server must have recorded nothing.
    // With Accepted false both sides are true when the record is empty; with Accepted true both
    // are false once a request is there.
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
    // Without this, a request left by the previous case could be compared in place of a missing
    // one.
    DeleteFileA((Servers_.StateDir + "\\request").c_str());
    const TUpdateResult result = UpdateDomainAndIPv6("ok", "the-token", c.IPv6);
    EXPECT_TRUE(result.Successful);
    EXPECT_EQ(result.Description, "New IPv4: 203.0.113.7");
    const std::string request = Servers_.LastRequest();
    // Cuts the request after its first line feed. In the case without IPv6 the line feed is at
    // index 61, so 62 characters are taken. If there is none, npos + 1 wraps to 0 and the empty
    // string fails the comparison instead of throwing.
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
    // The 20 seconds lie between the 500 ms wait bound and the 60 s exchange bound, with room for
    // a slow machine. A silent server that was stopped by the exchange bound alone would overrun
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(result.Successful);
    EXPECT_EQ(result.BalloonType, bfError);
    EXPECT_EQ(result.Description, "Connection failed!");
  }
  SetTlsWaitLimitForTests(kDefaultTlsWaitLimit);
  SetExchangeTimeLimitForTests(kDefaultExchangeTimeLimit);
}

TEST_F(SchannelUpdateTest, EachFailureLogsItsStepAndTheSystemsReason)
{
  if (Servers_.HeldPort <= 0) GTEST_SKIP() << "needs the held and busy servers of scripts/test-windows";
  // An unusual text, so that finding it in a log line can mean nothing but a leak of the token.
  constexpr char kToken[] = "tok-7Hq2-secret";
  const TLoopbackNames names;
  // The held server keeps its reply back for as long as this test runs.
  Servers_.HoldReplies();
  // Each silent case pairs one short limit with one long one, so it is clear which ended it: 500
  // ms against 60 s tests the single wait, and 60 s against 1500 ms tests the whole exchange. The
  // two give different log texts. A 500 ms limit is logged as 1 s, not as 0 s.
  struct Case {
    const char* Name;
    std::string Host;
    int Port;
    std::chrono::milliseconds WaitLimit;
    std::chrono::milliseconds ExchangeLimit;
    std::string Logged;  // the last log line
    // Rows that leave out the last two members get these defaults, which suit a failed connection.
    // Only the 503 row sets its own, because there the server did answer.
    TBalloonFlags Kind = bfError;
    std::string Description = "Connection failed!";
  } cases[] = {
      {"untrusted certificate", "localhost", UntrustedPort_, 30s, 60s,
       FailedLine("TLS handshake: certificate verify failed (self-signed or untrusted root, CERT_E_UNTRUSTEDROOT)")},
      {"certificate for another name", "127.0.0.1", TrustedPort_, 30s, 60s,
       FailedLine("TLS handshake: certificate verify failed (hostname mismatch, CERT_E_CN_NO_MATCH)")},
      {"a name that does not resolve", "nothing.tavik.test", TrustedPort_, 30s, 60s,
       FailedLine("resolving the host name: no IPv4 address for the name")},
      {"nothing listening", "localhost", UnusedPort(), 30s, 60s, FailedLine("connecting: connection refused")},
      {"silent during the handshake", "localhost", SilentPort_, 500ms, 60s,
       FailedLine("TLS handshake: no reply within 1 s")},
      {"silent after the request", "localhost", Servers_.HeldPort, 500ms, 60s,
       FailedLine("reading the reply: no reply within 1 s")},
      {"the whole exchange's time runs out", "localhost", SilentPort_, 60s, 1500ms,
       FailedLine("TLS handshake: no reply within the time limit")},
      {"503", "localhost", Servers_.BusyPort, 30s, 60s, "- Failed to connect, response code: 503", bfWarning,
       "Failed to connect!\r\nResponse code: 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetTlsWaitLimitForTests(c.WaitLimit);
    SetExchangeTimeLimitForTests(c.ExchangeLimit);
    SetServiceEndpoint({c.Host, static_cast<uint16_t>(c.Port)});
    // Made anew in each round, before the call, so that the lines counted below belong to this
    // case alone.
    TLogCapture log;
    const TUpdateResult result = UpdateDomain("ok", kToken);
    EXPECT_FALSE(result.Successful);
    // Expected of every row, the certificate failures and the 503 included.
    EXPECT_TRUE(result.Retryable);
    EXPECT_EQ(result.BalloonType, c.Kind);
    EXPECT_EQ(result.Description, c.Description);
    const std::vector<std::string> lines = log.Lines();
    // Fatal, because the next line indexes the second entry and would read past the end of a
    // shorter vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.Logged);
    // Both lines are searched, not just the last. The path is looked for as well as the token,
    // since the query would also give away the domain.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find("/update?"), std::string::npos) << "the request's text: " << line;
    }
  }
  SetTlsWaitLimitForTests(kDefaultTlsWaitLimit);
  SetExchangeTimeLimitForTests(kDefaultExchangeTimeLimit);
}

}  // namespace
