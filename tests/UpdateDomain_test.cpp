/*
 * Runs updates against a local TLS server that sends prepared bytes, and compares the result, the
 * log and the request the server got. Many tests loop over a table: start a server, point the
 * service endpoint at its port, capture the log, call the update. Http, Accepted and Failure build
 * the reply and the expected result. The endpoint, time limits, host lookup and trust variables
 * outlive a test, so TearDown, guard objects or closing calls put them back. Further tests hang
 * the resolver, run two updates at once and change the trusted certificates.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "support/LogCapture.h"
#include "support/LogUtil.h"
#include "support/LoopbackNames.h"
#include "support/TempDir.h"
#include "support/TlsTestServer.h"
#include "update/HostLookup.h"
#include "update/ServiceEndpoint.h"
#include "update/TavikUtils.h"
#include "update/TlsStream.h"
#include "update/UpdateCause.h"

namespace {
using namespace std::chrono_literals;

constexpr char kDomain[] = "home.tavikdns.org";
constexpr char kToken[] = "s3cretTok3n";
// Holds for updates of kDomain. The log shows three asterisks in the token's place, whatever the
// token is.
const std::string kConnecting = "Connecting to Tavik DNS [d:home.tavikdns.org, t:***]...";

std::string Http(const std::string& Status, const std::string& Body, const std::string& Fields = "")
{
  return "HTTP/1.1 " + Status + "\r\n" + Fields + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// A lookup let go by its test ends on its own thread; the next test must not find it still running.
void WaitForNoHungLookup()
{
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (HungLookups() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(HungLookups(), 0);
}

// Shortens the wait for a single step while it lives. The destructor sets the default and not the
// previous value, so two of them must not be nested.
class TWaitLimit {
 public:
  explicit TWaitLimit(std::chrono::milliseconds Limit) { SetTlsWaitLimitForTests(Limit); }
  ~TWaitLimit() { SetTlsWaitLimitForTests(kDefaultTlsWaitLimit); }
};

class TExchangeLimit {
 public:
  explicit TExchangeLimit(std::chrono::milliseconds Limit) { SetExchangeTimeLimitForTests(Limit); }
  ~TExchangeLimit() { SetExchangeTimeLimitForTests(kDefaultExchangeTimeLimit); }
};

class UpdateDomainTest : public testing::Test {
 protected:
  // The tests' own authority is trusted once, before the first test of the suite; a test that
  // changes the trust must put it back.
  static void SetUpTestSuite() { TrustTestAuthority(); }
  void TearDown() override { SetServiceEndpoint(TServiceEndpoint{}); }

  static void PointAt(const TTlsTestServer& Server, const char* Host = "127.0.0.1")
  {
    // Host is also the name the certificate is checked against and the one sent in the Host field,
    // so the choice between address and name matters.
    SetServiceEndpoint(TServiceEndpoint{Host, Server.Port()});
  }
};

// The outcome less its cause in words, which the cause table's own test checks.
TUpdateResult WithoutCause(TUpdateResult Result)
{
  // Failure and Accepted leave Cause empty, so an uncleared cause would make the comparison with
  // them fail.
  Result.Cause.clear();
  return Result;
}

TUpdateResult Failure(TBalloonFlags Balloon, std::string Description, bool Retryable = false)
{
  TUpdateResult r;
  r.BalloonType = Balloon;
  r.Description = std::move(Description);
  r.Retryable = Retryable;
  return r;
}

// An accepted reply; an address is there exactly when its text is not empty.
struct TAccepted {
  std::string Description = {};
  std::string IPv4 = {};
  std::string IPv6 = {};
  bool DidUpdate = false;
};

TUpdateResult Accepted(TAccepted Reply)
{
  TUpdateResult r;
  r.Successful = true;
  r.BalloonType = bfInfo;
  r.Description = std::move(Reply.Description);
  r.Result.Successful = true;
  // The two flags are read from the strings before those are moved from; after the moves they
  // would no longer tell whether an address came.
  r.Result.IPv4Exist = !Reply.IPv4.empty();
  r.Result.IPv6Exist = !Reply.IPv6.empty();
  r.Result.IPv4 = std::move(Reply.IPv4);
  r.Result.IPv6 = std::move(Reply.IPv6);
  r.Result.DidUpdate = Reply.DidUpdate;
  return r;
}

// For a reply with a 2xx status whose body is refused. It is not retryable, unlike a 5xx status,
// and it is an error where the other statuses give a warning.
const TUpdateResult kNotAccepted = Failure(bfError, "Update response was NOT OK!\r\nCheck your settings.");
// What the log says of a refused reply whose first line is FirstLine.
std::string NotAcceptedLine(const std::string& FirstLine)
{
  return "- Response was NOT OK. Check settings! Reply: \"" + FirstLine + "\"";
}
// A reply with a 5xx status or none at all is worth a sooner try.
const TUpdateResult kConnectionFailed = Failure(bfError, "Connection failed!", true);
// What the log says of an exchange that failed at a step, for a reason.
std::string FailedLine(const std::string& Why) { return "- Connection failed: " + Why; }

TEST_F(UpdateDomainTest, EachOutcomeWithItsNoticeAndLogLines)
{
  struct Case {
    const char* Name;
    // The bytes the server sends, header included. In the chunked case the hexadecimal sizes 3, D
    // and 3 add up to the 19 bytes of the usual body, with UPDATED cut across two chunks, so the
    // chunks must be joined before the lines are split.
    std::string Wire;
    // Addresses are in UTF-8. Without a charset a byte stands for the character of the same
    // number, so C4 becomes U+00C4, which is C3 84 in UTF-8; the charset case sends those two
    // bytes and gets the same text.
    TUpdateResult Expected;
    // The lines that follow kConnecting, complete and in order. A refused reply's first line is
    // cut at 200 characters: the six of "<html>" and 194 x, then three dots.
    std::vector<std::string> LogAfterConnecting;
  } cases[] = {
      {"updated, IPv4", Http("200 OK", "OK\n1.2.3.4\n\nUPDATED"),
       Accepted({.Description = "New IPv4: 1.2.3.4", .IPv4 = "1.2.3.4", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- IP address updated!"}},
      {"updated, both addresses: notice names IPv4", Http("200 OK", "OK\n1.2.3.4\n2001:db8::1\nUPDATED"),
       Accepted({.Description = "New IPv4: 1.2.3.4", .IPv4 = "1.2.3.4", .IPv6 = "2001:db8::1", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- IPv6: 2001:db8::1", "- IP address updated!"}},
      {"updated, only IPv6", Http("200 OK", "OK\n\n2001:db8::1\nUPDATED"),
       Accepted({.Description = "New IPv6: 2001:db8::1", .IPv6 = "2001:db8::1", .DidUpdate = true}),
       {"- Response was OK!", "- IPv6: 2001:db8::1", "- IP address updated!"}},
      {"updated, no address", Http("200 OK", "OK\n\n\nUPDATED"), Accepted({.DidUpdate = true}),
       {"- Response was OK!", "- IP address updated!"}},
      {"no change", Http("200 OK", "OK\n1.2.3.4\n2001:db8::1\nNOCHANGE"),
       Accepted({.Description = "No update needed.", .IPv4 = "1.2.3.4", .IPv6 = "2001:db8::1", .DidUpdate = false}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- IPv6: 2001:db8::1", "- No update needed."}},
      {"lower-case updated is no change", Http("200 OK", "OK\n1.2.3.4\n\nupdated"),
       Accepted({.Description = "No update needed.", .IPv4 = "1.2.3.4", .DidUpdate = false}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- No update needed."}},
      {"blanks and a tab around OK", Http("200 OK", " \tOK \t\n1.2.3.4\n\nUPDATED"),
       Accepted({.Description = "New IPv4: 1.2.3.4", .IPv4 = "1.2.3.4", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- IP address updated!"}},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nOK\n\r\nD\r\n1.2.3.4\n\nUPDA\r\n3\r\nTED\r\n0\r\n\r\n",
       Accepted({.Description = "New IPv4: 1.2.3.4", .IPv4 = "1.2.3.4", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- IP address updated!"}},
      {"close-delimited body", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nOK\n1.2.3.4\n\nUPDATED",
       Accepted({.Description = "New IPv4: 1.2.3.4", .IPv4 = "1.2.3.4", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- IP address updated!"}},
      {"interim 100 before the reply", "HTTP/1.1 100 Continue\r\n\r\n" + Http("200 OK", "OK\n1.2.3.4\n\nNOCHANGE"),
       Accepted({.Description = "No update needed.", .IPv4 = "1.2.3.4", .DidUpdate = false}),
       {"- Response was OK!", "- IPv4: 1.2.3.4", "- No update needed."}},
      {"charset utf-8", Http("200 OK", "OK\n\xC3\x84\n\nUPDATED", "Content-Type: text/plain; charset=utf-8\r\n"),
       Accepted({.Description = "New IPv4: \xC3\x84", .IPv4 = "\xC3\x84", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: \xC3\x84", "- IP address updated!"}},
      {"no charset: one byte per character", Http("200 OK", "OK\n\xC4\n\nUPDATED", "Content-Type: text/plain\r\n"),
       Accepted({.Description = "New IPv4: \xC3\x84", .IPv4 = "\xC3\x84", .DidUpdate = true}),
       {"- Response was OK!", "- IPv4: \xC3\x84", "- IP address updated!"}},
      {"CR LF line ends", Http("200 OK", "OK\r\n1.2.3.4\r\n\r\nUPDATED"), kNotAccepted, {NotAcceptedLine("OK")}},
      {"LF after the fourth line", Http("200 OK", "OK\n1.2.3.4\n\nUPDATED\n"), kNotAccepted, {NotAcceptedLine("OK")}},
      {"lower-case ok", Http("200 OK", "ok\n1.2.3.4\n\nUPDATED"), kNotAccepted, {NotAcceptedLine("ok")}},
      {"empty body", Http("200 OK", ""), kNotAccepted, {NotAcceptedLine("")}},
      {"a long first line is cut", Http("200 OK", "<html>" + std::string(300, 'x') + "\nOK"), kNotAccepted,
       {NotAcceptedLine("<html>" + std::string(194, 'x') + "...")}},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", kNotAccepted, {NotAcceptedLine("")}},
      {"404", Http("404 Not Found", "nope"), Failure(bfWarning, "Failed to connect!\r\nResponse code: 404"),
       {"- Failed to connect, response code: 404"}},
      {"500", Http("500 Internal Server Error", ""),
       Failure(bfWarning, "Failed to connect!\r\nResponse code: 500", true), {"- Failed to connect, response code: 500"}},
      {"301 not followed", Http("301 Moved Permanently", "", "Location: https://127.0.0.1:1/\r\n"),
       Failure(bfWarning, "Failed to connect!\r\nResponse code: 301"), {"- Failed to connect, response code: 301"}},
      {"302 not followed", Http("302 Found", "", "Location: /update?domains=x&token=y&verbose=true\r\n"),
       Failure(bfWarning, "Failed to connect!\r\nResponse code: 302"), {"- Failed to connect, response code: 302"}},
      {"garbage instead of a reply", "SSH-2.0-OpenSSH\r\n\r\n", kConnectionFailed,
       {FailedLine("reading the reply: malformed status line")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsTestServer server(c.Wire);
    PointAt(server);
    TLogCapture log;
    EXPECT_EQ(WithoutCause(UpdateDomain(kDomain, kToken)), c.Expected);
    std::vector<std::string> expectedLog = {kConnecting};
    expectedLog.insert(expectedLog.end(), c.LogAfterConnecting.begin(), c.LogAfterConnecting.end());
    EXPECT_EQ(log.Lines(), expectedLog);
    EXPECT_EQ(server.Requests().size(), 1u);  // one request, no redirect followed
  }
}

TEST_F(UpdateDomainTest, LogFileHoldsEachOutcomeButNeverTheToken)
{
  // Nothing but the token can bring this text into the log file. The last check looks for its
  // start alone, in case a line holds a cut token.
  constexpr char kUniqueToken[] = "tok-Zq81-appears-nowhere-else";
  TTempDir dir;
  const std::filesystem::path log = dir.Path() / "TavikDNSUpdater.log";
  SetLogFile(log);
  for (const std::string& wire : {Http("200 OK", "OK\n1.2.3.4\n\nUPDATED"), Http("500 Internal Server Error", "")}) {
    TTlsTestServer server(wire);
    PointAt(server);
    UpdateDomain(kDomain, kUniqueToken);
    // Shows that the token was in use, without which its absence from the log would prove nothing.
    ASSERT_NE(server.Requests().at(0).find(kUniqueToken), std::string::npos) << "the service got the token";
  }
  // Ends logging to the file before it is read and before the folder goes with the test's end.
  SetLogFile({});
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {" Connecting to Tavik DNS [d:home.tavikdns.org, t:***]...\n", " - IP address updated!\n",
                           " - Failed to connect, response code: 500\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find(kUniqueToken), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-"), std::string::npos) << "not even a part of it";
}

TEST_F(UpdateDomainTest, ServerReceivesTheExactRequest)
{
  struct Case {
    const char* Name;
    std::string Domain;
    std::string Token;
    const char* Host;
    // Characters with a meaning in a query are percent-encoded: & becomes %26, = %3D, # %23, a
    // blank %20 and % itself %25. Left as they are, the second token would add a verbose=false of
    // its own and cut the target at #. The comma between domains stays.
    std::string Target;
  } cases[] = {
      {"plain token", kDomain, kToken, "127.0.0.1",
       "/update?domains=home.tavikdns.org&token=s3cretTok3n&verbose=true"},
      {"token with query characters", "a.tavikdns.org,b.tavikdns.org", "x&verbose=false#y z%",
       "localhost", "/update?domains=a.tavikdns.org,b.tavikdns.org&token=x%26verbose%3Dfalse%23y%20z%25&verbose=true"},
      {"international domain in its ASCII form", "m\xC3\xBCller.tavikdns.org,home.tavikdns.org", "Zq9", "127.0.0.1",
       "/update?domains=xn--mller-kva.tavikdns.org,home.tavikdns.org&token=Zq9&verbose=true"},
      {"empty domain and token", "", "", "127.0.0.1", "/update?domains=&token=&verbose=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsTestServer server(Http("200 OK", "OK\n1.2.3.4\n\nNOCHANGE"));
    PointAt(server, c.Host);
    TLogCapture log;
    EXPECT_TRUE(UpdateDomain(c.Domain, c.Token).Successful);
    ASSERT_EQ(server.Requests().size(), 1u);
    // Compared as a whole, so the order, spelling and number of header fields are fixed, and a
    // field more or less fails.
    EXPECT_EQ(server.Requests()[0], "GET " + c.Target + " HTTP/1.1\r\n"
                                    "Host: " + std::string(c.Host) + ":" + std::to_string(server.Port()) + "\r\n"
                                    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                    "Accept-Encoding: identity\r\n"
                                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                    "\r\n");
    ASSERT_FALSE(log.Lines().empty());
    // The log has the name as typed, while the request above has its ASCII form.
    EXPECT_EQ(log.Lines()[0], "Connecting to Tavik DNS [d:" + c.Domain + ", t:***]...");
    // An empty token would be found at position 0 of any line.
    if (!c.Token.empty()) {
      for (const std::string& line : log.Lines()) EXPECT_EQ(line.find(c.Token), std::string::npos) << line;
    }
  }
}

TEST_F(UpdateDomainTest, WithTheIPv6OptionTheAddressGoesAlongAndTheNoticeNamesBoth)
{
  struct Case {
    const char* Name;
    // Without a value the request has no ipv6 field at all; the update is still sent and succeeds.
    std::optional<std::string> IPv6;
    std::string Body;
    std::string TargetEnd;
    // Names both addresses of the reply, also when none was sent. UpdateDomain names just the IPv4
    // for a body of the same form.
    std::string Description;
  } cases[] = {
      {"an address found, both changed", "2001:db8:1::5", "OK\n1.2.3.4\n2001:db8:1::5\nUPDATED",
       "&verbose=true&ipv6=2001:db8:1::5", "New IPv4: 1.2.3.4, IPv6: 2001:db8:1::5"},
      {"none found: the IPv4 update alone", std::nullopt, "OK\n1.2.3.4\n2001:db8:1::5\nUPDATED", "&verbose=true",
       "New IPv4: 1.2.3.4, IPv6: 2001:db8:1::5"},
      {"only IPv4 in the reply", "2001:db8:1::5", "OK\n1.2.3.4\n\nUPDATED", "&verbose=true&ipv6=2001:db8:1::5",
       "New IPv4: 1.2.3.4"},
      {"no change", "2001:db8:1::5", "OK\n1.2.3.4\n2001:db8:1::5\nNOCHG", "&verbose=true&ipv6=2001:db8:1::5",
       "No update needed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsTestServer server(Http("200 OK", c.Body));
    PointAt(server);
    const TUpdateResult result = UpdateDomainAndIPv6(kDomain, kToken, c.IPv6);
    EXPECT_TRUE(result.Successful);
    EXPECT_EQ(result.Description, c.Description);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find(" HTTP/1.1")),
              "GET /update?domains=home.tavikdns.org&token=s3cretTok3n" + c.TargetEnd);
  }
}

TEST_F(UpdateDomainTest, ANameThatCannotBeConvertedIsNeverSent)
{
  TTlsTestServer server(Http("200 OK", "OK\n1.2.3.4\n\nUPDATED"));
  PointAt(server);
  TLogCapture log;
  // The first name is valid and the second is not, as its label begins with a hyphen. One bad name
  // holds back the whole update, not just itself.
  const TUpdateResult result = UpdateDomain("a.tavikdns.org,-\xC3\xBC.tavikdns.org", kToken);
  TUpdateResult refused = Failure(bfWarning, "Invalid domain name: -\xC3\xBC.tavikdns.org");
  refused.InvalidDomain = true;
  EXPECT_EQ(WithoutCause(result), refused);
  EXPECT_TRUE(server.Requests().empty()) << "the service got another name than the one typed";
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Lines()[0].starts_with("- Invalid domain name, not sent: -\xC3\xBC.tavikdns.org (")) << log.Lines()[0];
}

// Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then reports
// in network byte order. Closing the socket leaves no listener there, so a connection is refused.
// Nothing reserves the port afterwards, so callers use it at once.
uint16_t UnusedPort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(UpdateDomainTest, EachFailureLogsItsStepAndReason)
{
  // Each wait ends well before the whole exchange's time, so the reason tells which limit ended it.
  const TWaitLimit shortWait(1s);
  // Keeps the two wordings apart: a single silent step ends with "within 1 s", while the trickled
  // reply keeps each wait short and runs until the 3 s are over, with "within the time limit".
  const TExchangeLimit shortExchange(3s);
  const TLoopbackNames names;
  const std::string good = Http("200 OK", "OK\n1.2.3.4\n\nUPDATED");
  struct Case {
    const char* Name;
    // The cut-off bodies announce more than they send: 100 bytes with 6 following, or a chunk of
    // hexadecimal 10, that is 16, with 3. The two large bodies have 70000 bytes or more, above the
    // limit of 65536, once with a length and once ended by closing.
    std::string Wire;
    TTlsTestServerOptions Options;
    TUpdateResult Expected;
    std::string Logged;
    // Cases leave out this field and the next when the defaults fit. "localhost" makes the
    // certificate check go by name instead of by address, which changes the reason logged.
    const char* Host = "127.0.0.1";
    bool Listening = true;
  } cases[] = {
      {"untrusted certificate", good, {.Certificate = TServerCertificate::Untrusted}, kConnectionFailed,
       FailedLine("TLS handshake: certificate verify failed (unable to get local issuer certificate)")},
      {"certificate for another host name", good, {.Certificate = TServerCertificate::OtherHost}, kConnectionFailed,
       FailedLine("TLS handshake: certificate verify failed (IP address mismatch)")},
      {"certificate for another host name, by name", good, {.Certificate = TServerCertificate::OtherHost},
       kConnectionFailed, FailedLine("TLS handshake: certificate verify failed (hostname mismatch)"), "localhost"},
      {"a name that does not resolve", good, {}, kConnectionFailed,
       FailedLine("resolving the host name: no IPv4 address for the name"), "nothing.tavik.test"},
      {"nothing listening", good, {}, kConnectionFailed, FailedLine("connecting: connection refused"), "127.0.0.1",
       false},
      {"accepts and sends nothing", good, {.Behaviour = TServerBehaviour::AcceptOnly}, kConnectionFailed,
       FailedLine("TLS handshake: no reply within 1 s")},
      {"reads the request and sends nothing", good, {.Behaviour = TServerBehaviour::SilentAfterRequest},
       kConnectionFailed, FailedLine("reading the reply: no reply within 1 s")},
      {"trickles the reply past the exchange's time", good, {.Trickle = 100ms}, kConnectionFailed,
       FailedLine("reading the reply: no reply within the time limit")},
      {"closes mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK\n1.2", {}, kConnectionFailed,
       FailedLine("reading the reply: connection closed within the reply body")},
      {"closes mid-body without close_notify", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK\n1.2",
       {.CloseNotify = false}, kConnectionFailed, FailedLine("reading the reply: connection closed within the reply body")},
      {"closes mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nOK\n", {}, kConnectionFailed,
       FailedLine("reading the reply: connection closed within the reply body")},
      {"closes within the header", "HTTP/1.1 200 OK\r\nContent-Le", {}, kConnectionFailed,
       FailedLine("reading the reply: connection closed within the reply header")},
      {"body over 64 KiB", Http("200 OK", "OK\n1.2.3.4\n\nUPDATED" + std::string(70000, ' ')), {}, kConnectionFailed,
       FailedLine("reading the reply: reply body too large")},
      {"close-delimited body over 64 KiB", "HTTP/1.1 200 OK\r\n\r\n" + std::string(70000, 'x'), {},
       kConnectionFailed, FailedLine("reading the reply: reply body too large")},
      {"503", Http("503 Service Unavailable", "down for maintenance"), {},
       Failure(bfWarning, "Failed to connect!\r\nResponse code: 503", true), "- Failed to connect, response code: 503"},
      {"KO reply", Http("200 OK", "KO\n1.2.3.4\n\nNOCHG"), {}, kNotAccepted, NotAcceptedLine("KO")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsTestServer server(c.Wire, c.Options);
    SetServiceEndpoint(TServiceEndpoint{c.Host, c.Listening ? server.Port() : UnusedPort()});
    TLogCapture log;
    EXPECT_EQ(WithoutCause(UpdateDomain(kDomain, kToken)), c.Expected);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{kConnecting, c.Logged}));
    // Holds for failures at all the steps above: neither the token nor the target it travels in
    // may get into the log.
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find("/update?"), std::string::npos) << "the request's text: " << line;
    }
  }
}

// The cause in words and the console's line, each from a real exchange.
TEST_F(UpdateDomainTest, EachFailureSaysItsCauseInWords)
{
  // The exchange limit keeps its default, so the stalled server is ended by this wait and the
  // words name 1 s.
  const TWaitLimit shortWait(1s);
  const TLoopbackNames names;
  const std::string good = Http("200 OK", "OK\n1.2.3.4\n\nUPDATED");
  const std::string untrusted = "the service's certificate was not trusted (unable to get local issuer certificate): "
                                "check the date and time, or a network that intercepts secure connections";
  struct Case {
    const char* Name;
    std::string Wire;
    TTlsTestServerOptions Options;
    // The console line is the cause behind a prefix for the stage reached: "Connection failed"
    // without a complete reply, "Failed to connect" for a status such as 401 or 503, and "Update
    // response was NOT OK" for a refused body. 401 and 403 blame the token; 404 and 503 do not.
    std::string Cause;
    std::string Line;  // standard error of the console program
    const char* Host = "127.0.0.1";
    bool Listening = true;
  } cases[] = {
      {"401", Http("401 Unauthorized", "badauth"), {}, "the service refused the token (HTTP 401): check the token",
       "Failed to connect: the service refused the token (HTTP 401): check the token"},
      {"403", Http("403 Forbidden", ""), {}, "the service refused the token (HTTP 403): check the token",
       "Failed to connect: the service refused the token (HTTP 403): check the token"},
      {"KO", Http("200 OK", "KO\n\n\nNOCHG"), {},
       "the service refused the update: check the domain names and the token",
       "Update response was NOT OK: the service refused the update: check the domain names and the token"},
      {"404", Http("404 Not Found", "nope"), {}, "the service answered HTTP 404",
       "Failed to connect: the service answered HTTP 404"},
      {"503", Http("503 Service Unavailable", ""), {}, "the service has a problem (HTTP 503)",
       "Failed to connect: the service has a problem (HTTP 503)"},
      {"untrusted certificate", good, {.Certificate = TServerCertificate::Untrusted}, untrusted,
       "Connection failed: " + untrusted},
      {"certificate for another name", good, {.Certificate = TServerCertificate::OtherHost},
       "the service's certificate is for another name (hostname mismatch): a network may intercept secure connections",
       "Connection failed: the service's certificate is for another name (hostname mismatch): a network may intercept "
       "secure connections",
       "localhost"},
      {"refused port", good, {}, "the service could not be reached (connection refused)",
       "Connection failed: the service could not be reached (connection refused)", "127.0.0.1", false},
      {"stalled server", good, {.Behaviour = TServerBehaviour::SilentAfterRequest},
       "no reply from the service within 1 s", "Connection failed: no reply from the service within 1 s"},
      {"reply cut off", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nOK\n1.2", {},
       "the service's reply was cut off", "Connection failed: the service's reply was cut off"},
      {"a reply of three lines", Http("200 OK", "OK\n1.2.3.4\nUPDATED"), {}, "the service's reply was not understood",
       "Update response was NOT OK: the service's reply was not understood"},
      {"an empty reply", Http("200 OK", ""), {}, "the service's reply was empty",
       "Update response was NOT OK: the service's reply was empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsTestServer server(c.Wire, c.Options);
    SetServiceEndpoint(TServiceEndpoint{c.Host, c.Listening ? server.Port() : UnusedPort()});
    TLogCapture log;
    const TUpdateResult result = UpdateDomain(kDomain, kToken);
    EXPECT_FALSE(result.Successful);
    EXPECT_EQ(result.Cause, c.Cause);
    EXPECT_EQ(FailureLine(result), c.Line);
  }
}

// The system's own resolver, in a network namespace with nothing but loopback: no name resolves.
TEST_F(UpdateDomainTest, ANameThatDoesNotResolveSaysSo)
{
  // The test runs itself twice. The outer run has no TAVIK_INSIDE_NETNS, starts the same program
  // in a new network namespace and takes its exit status as the result. The inner run finds the
  // variable set and goes on to the check below, so it does not start a third.
  if (std::getenv("TAVIK_INSIDE_NETNS") == nullptr) {
    // -r maps the user to root inside the namespace, which setting up the loopback interface
    // needs; where the system forbids this, the test is skipped.
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The path goes in as $0 and is not parsed as part of the script. exec makes the program's
    // exit status that of the shell, and the filter keeps the inner run to this test.
    const std::string command = "unshare -rn sh -c 'ip link set lo up && TAVIK_INSIDE_NETNS=1 exec \"$0\" "
                                "--gtest_filter=UpdateDomainTest.ANameThatDoesNotResolveSaysSo' '" +
                                self + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the check inside the namespace failed; run: " << command;
    return;
  }
  SetServiceEndpoint(TServiceEndpoint{"update.tavik.test", 443});
  TLogCapture log;
  const TUpdateResult result = UpdateDomain(kDomain, kToken);
  EXPECT_EQ(result.Cause, "the service's name could not be resolved: is the network up?");
  EXPECT_EQ(FailureLine(result), "Connection failed: the service's name could not be resolved: is the network up?");
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Lines()[1].starts_with("- Connection failed: resolving the host name: ")) << log.Lines()[1];
}

TEST_F(UpdateDomainTest, ServersBelowTheStandardFailTheConnection)
{
  const TLoopbackNames names;
  const std::string good = Http("200 OK", "OK\n1.2.3.4\n\nUPDATED");
  struct Case {
    const char* Name;
    // The cases come in pairs around a border: TLS 1.1 is refused and 1.2 accepted; a wildcard for
    // a whole label is accepted and one for part of a label, w*, is refused.
    TTlsTestServerOptions Options;
    const char* Host;
    bool Accepted;
    std::string Refusal = {};  // the reason the log gives
  } cases[] = {
      {.Name = "TLS 1.1 only",
       .Options = {.MaxProtocolVersion = TLS1_1_VERSION},
       .Host = "localhost",
       .Accepted = false,
       .Refusal = "TLS handshake: tlsv1 alert protocol version"},
      {.Name = "TLS 1.2 at most",
       .Options = {.MaxProtocolVersion = TLS1_2_VERSION},
       .Host = "localhost",
       .Accepted = true},
      {.Name = "certificate names only w*.<host's domain>",
       .Options = {.Certificate = TServerCertificate::PartialWildcard},
       .Host = kWildcardTestHost,
       .Accepted = false,
       .Refusal = "TLS handshake: certificate verify failed (hostname mismatch)"},
      {.Name = "certificate names *.<host's domain>",
       .Options = {.Certificate = TServerCertificate::Wildcard},
       .Host = kWildcardTestHost,
       .Accepted = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsTestServer server(good, c.Options);
    PointAt(server, c.Host);
    TLogCapture log;
    const TUpdateResult result = UpdateDomain(kDomain, kToken);
    EXPECT_EQ(result.Successful, c.Accepted);
    if (!c.Accepted) {
      EXPECT_EQ(WithoutCause(result), kConnectionFailed);
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{kConnecting, FailedLine(c.Refusal)}));
    }
    // The handshake ends before the request is written, so a refused server must have got no
    // request, and with it no token.
    EXPECT_EQ(server.Requests().size(), c.Accepted ? 1u : 0u) << "the token went out";
  }
}

TEST_F(UpdateDomainTest, NameResolutionCountsInsideTheExchangeLimit)
{
  struct TGate {
    // Guards the flags below, as the lookup runs on another thread than the test.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    bool LookupEnded = false;
  };
  // Shared, because the lookup's thread can outlast the update, and its copy of the pointer keeps
  // the gate alive.
  auto gate = std::make_shared<TGate>();
  // A resolver that hangs until the test lets it go.
  SetHostLookupForTests([gate](const std::string&) {
    std::unique_lock lock(gate->Lock);
    // The predicate covers a wake-up without cause and a gate opened before the wait began; the 60
    // s let the thread end even if the test does not get to open it.
    gate->Changed.wait_for(lock, 60s, [&] { return gate->Open; });
    gate->LookupEnded = true;
    return std::vector<TIPv4Address>{{127, 0, 0, 1}};
  });
  const TExchangeLimit shortExchange(300ms);
  SetServiceEndpoint(TServiceEndpoint{"update.tavik.test", 443});
  TLogCapture log;
  EXPECT_EQ(WithoutCause(UpdateDomain(kDomain, kToken)), kConnectionFailed);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             kConnecting, FailedLine("resolving the host name: no reply within the time limit")}));
  {
    std::lock_guard lock(gate->Lock);
    // UpdateDomain has returned by now while the gate is still shut, so the lookup must still be
    // waiting.
    EXPECT_FALSE(gate->LookupEnded) << "the update waited for the resolver";
    gate->Open = true;
  }
  gate->Changed.notify_all();
  SetHostLookupForTests(nullptr);
  WaitForNoHungLookup();
}

TEST_F(UpdateDomainTest, OneHungLookupAtATime)
{
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    int Started = 0;
  };
  auto gate = std::make_shared<TGate>();
  SetHostLookupForTests([gate](const std::string&) {
    std::unique_lock lock(gate->Lock);
    ++gate->Started;
    gate->Changed.wait_for(lock, 60s, [&] { return gate->Open; });
    return std::vector<TIPv4Address>{};
  });
  const TExchangeLimit shortExchange(200ms);
  SetServiceEndpoint(TServiceEndpoint{"update.tavik.test", 443});
  TLogCapture log;
  // The first update starts the lookup and gives up after 200 ms. The other 49 find it still
  // hanging and start none of their own.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(WithoutCause(UpdateDomain(kDomain, kToken)), kConnectionFailed) << i;
  EXPECT_EQ(HungLookups(), 1);
  // Two lines per update, the connecting line and the reason: index 1 is the first update's
  // reason, index 3 the second's.
  ASSERT_EQ(log.Lines().size(), 100u);
  EXPECT_EQ(log.Lines()[1], FailedLine("resolving the host name: no reply within the time limit"));
  EXPECT_EQ(log.Lines()[3], FailedLine("resolving the host name: the resolver still hangs on an earlier lookup"));
  {
    std::lock_guard lock(gate->Lock);
    EXPECT_EQ(gate->Started, 1) << "every update left a resolver thread behind";
    gate->Open = true;
  }
  gate->Changed.notify_all();
  // An update made before the hung lookup has ended would be turned away for it instead of
  // starting a new one.
  WaitForNoHungLookup();
  // Once the hung one has ended, lookups start again.
  EXPECT_EQ(WithoutCause(UpdateDomain(kDomain, kToken)), kConnectionFailed);
  {
    std::lock_guard lock(gate->Lock);
    EXPECT_EQ(gate->Started, 2);
  }
  SetHostLookupForTests(nullptr);
}

TEST_F(UpdateDomainTest, TwoUpdatesAtOnce)
{
  TTlsTestServer server(Http("200 OK", "OK\n1.2.3.4\n\nUPDATED"));
  PointAt(server, "localhost");
  // An update that does not finish leaves its optional empty, which differs from expected. Each
  // thread writes its own variable, and first is read after join.
  std::optional<TUpdateResult> first, second;
  std::thread other([&] { first = UpdateDomain(kDomain, kToken); });
  second = UpdateDomain(kDomain, kToken);
  other.join();
  const TUpdateResult expected = Accepted({.Description = "New IPv4: 1.2.3.4", .IPv4 = "1.2.3.4", .DidUpdate = true});
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

TEST(TlsStream, LimitsByDefault)
{
  // Written out as numbers, so a changed default constant shows here. It also fails if a guard
  // from an earlier test has not restored the limits.
  EXPECT_EQ(TlsWaitLimit(), std::chrono::milliseconds(30000));
  EXPECT_EQ(ExchangeTimeLimit(), std::chrono::milliseconds(120000));
}

// Restores the trust variables a test changes.
class TTrustEnvironment {
 public:
  // Reads the variables on construction, so it must stand before the first setenv of the test.
  TTrustEnvironment() : File_(Get("SSL_CERT_FILE")), Dir_(Get("SSL_CERT_DIR")) {}
  ~TTrustEnvironment()
  {
    Set("SSL_CERT_FILE", File_);
    Set("SSL_CERT_DIR", Dir_);
    // The next connection then loads its trust from the restored variables and not from a context
    // made for the changed ones.
    ResetTlsContextForTests();
  }

 private:
  static std::optional<std::string> Get(const char* Name)
  {
    const char* value = std::getenv(Name);
    // Copied, since a later setenv may overwrite what getenv points to. An unset variable gives
    // nullopt, which Set turns back into unset and not into an empty value.
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Set(const char* Name, const std::optional<std::string>& Value)
  {
    if (Value)
      setenv(Name, Value->c_str(), 1);
    else
      unsetenv(Name);
  }
  std::optional<std::string> File_, Dir_;
};

TEST_F(UpdateDomainTest, TrustFromHashedCertificateFolder)
{
  const TTrustEnvironment restore;
  TTempDir folder;
  BIO* bio = BIO_new_mem_buf(TTestPki::Get().CaPem.data(), -1);
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  char name[16];
  // OpenSSL looks in a certificate folder for a file named after the hash of the subject, in eight
  // hexadecimal digits, with a number from 0 for certificates of equal hash. A name like
  // 0a1b2c3d.0 needs 11 bytes with its NUL, so 16 are enough.
  std::snprintf(name, sizeof name, "%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(ca), nullptr, nullptr, nullptr));
  X509_free(ca);
  BIO_free(bio);
  std::ofstream(folder.Path() / name) << TTestPki::Get().CaPem;
  unsetenv("SSL_CERT_FILE");
  setenv("SSL_CERT_DIR", folder.Path().c_str(), 1);

  TTlsTestServer server(Http("200 OK", "OK\n1.2.3.4\n\nUPDATED"));
  PointAt(server);
  EXPECT_TRUE(UpdateDomain(kDomain, kToken).Successful);
}

TEST_F(UpdateDomainTest, ChangedTrustFileIsPickedUp)
{
  const TTrustEnvironment restore;
  TTempDir folder;
  const auto file = folder.Path() / "bundle.pem";
  // The bundle exists but holds no certificate, and the folder set below does not exist, so the
  // server is not trusted at first.
  std::ofstream(file) << "";
  setenv("SSL_CERT_FILE", file.c_str(), 1);
  setenv("SSL_CERT_DIR", (folder.Path() / "none").c_str(), 1);

  TTlsTestServer server(Http("200 OK", "OK\n1.2.3.4\n\nUPDATED"));
  PointAt(server);
  EXPECT_EQ(WithoutCause(UpdateDomain(kDomain, kToken)), kConnectionFailed);
  // Same path, new content. No ResetTlsContextForTests comes between the two updates, so the
  // success below shows that the change of the file itself is noticed.
  std::ofstream(file) << TTestPki::Get().CaPem;
  EXPECT_TRUE(UpdateDomain(kDomain, kToken).Successful);
}

}  // namespace
