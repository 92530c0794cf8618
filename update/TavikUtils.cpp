// The update call and its outcome: the exchange with the service, its reply parsed and described for the user.
#include "update/TavikUtils.h"

#include <chrono>
#include <new>
#include <vector>

#include "support/AsciiText.h"
#include "support/IPv6Address.h"
#include "support/LogUtil.h"
#include "support/SecureWipe.h"
#include "update/DomainNames.h"
#include "update/HttpExchange.h"
#include "update/ServiceEndpoint.h"
#include "update/TlsStream.h"
#include "update/UpdateCause.h"

namespace {
// Stands for the token in the log; the token itself goes only into the query.
constexpr char kTokenMask[] = "***";

struct TExchange {
  int Status = 0;
  std::string Body;
  bool HttpError = false;
  std::string Failure;  // why no status was obtained: the step and the reason
  std::string Cause;    // the same in the user's words
};

// The longest piece of a refused reply that goes to the log.
constexpr size_t kLoggedReplyChars = 200;

// The reply's first line, at most kLoggedReplyChars code points; the log escapes control characters.
std::string LoggedReplyLine(std::string_view Body)
{
  std::string_view line = Body.substr(0, Body.find_first_of("\r\n"));
  size_t chars = 0;
  size_t end = 0;
  while (end < line.size() && chars < kLoggedReplyChars) {
    ++end;
    // Continuation bytes belong to the character before them.
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  std::string text(line.substr(0, end));
  if (end < line.size()) text += "...";
  return text;
}

TExchange RunExchange(const std::string& Domain, const std::string& Token, const std::string& IPv6)
{
  TExchange exchange;
  const TServiceEndpoint endpoint = ServiceEndpoint();
  // Both hold the token in the clear: wiped once the exchange is over.
  std::string target = BuildUpdateTarget(Domain, Token, IPv6);
  const TWipeOnExit wipeTarget(target);
  std::string request = BuildGetRequest(target, endpoint.Host, endpoint.Port);
  const TWipeOnExit wipeRequest(request);
  try {
    // The whole exchange is bounded, however slowly the server trickles its bytes.
    TTlsStream stream(endpoint.Host, endpoint.Port, std::chrono::steady_clock::now() + ExchangeTimeLimit());
    stream.Write(request);
    SecureWipe(request);
    THttpReply reply = ReadHttpReply(stream);
    exchange.Status = reply.Status;
    exchange.HttpError = reply.Status < 200 || reply.Status > 299;
    exchange.Body = std::move(reply.Body);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EExchangeFailed& e) {
    exchange = TExchange{};
    exchange.Failure = e.what();
    exchange.Cause = ExchangeCause(e.Step(), e.Reason(), e.Kind());
  } catch (const std::exception& e) {
    // Any other failure of the exchange: no status counts as obtained.
    exchange = TExchange{};
    exchange.Failure = e.what();
    exchange.Cause = ExchangeCause({}, e.what(), TExchangeFailure::Other);
  }
  return exchange;
}

std::string IfEmptyReason(const std::string& Failure) { return Failure.empty() ? "no reason given" : Failure; }

void LogAddresses(const TTavikResponse& Response)
{
  if (Response.IPv4Exist) Log("- IPv4: " + Response.IPv4);
  if (Response.IPv6Exist) Log("- IPv6: " + Response.IPv6);
}
}  // namespace

TTavikResponse ParseResponse(std::string_view Reply)
{
  TTavikResponse response;
  if (Reply.empty()) return response;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= Reply.size(); ++i) {
    if (i == Reply.size() || Reply[i] == '\r' || Reply[i] == '\n') {
      if (pieces.size() == 4) return response;
      pieces.push_back(Reply.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() != 4) return response;
  response.Successful = TrimControls(pieces[0]) == "OK";
  response.IPv4 = std::string(TrimControls(pieces[1]));
  response.IPv6 = std::string(TrimControls(pieces[2]));
  response.DidUpdate = TrimControls(pieces[3]) == "UPDATED";
  response.IPv4Exist = !response.IPv4.empty();
  response.IPv6Exist = !response.IPv6.empty();
  return response;
}

namespace {
// The one update call; NameBoth: the user asked for both addresses.
TUpdateResult Update(const std::string& Domain, const std::string& Token, const std::optional<std::string>& IPv6,
                     bool NameBoth)
{
  TUpdateResult result;
  // A name the service cannot take as it is goes out in its ASCII form, or not at all.
  const TAsciiDomains domains = DomainsToAscii(Domain);
  if (!domains.BadName.empty()) {
    result.BalloonType = bfWarning;
    result.InvalidDomain = true;
    result.Description = "Invalid domain name: " + domains.BadName;
    result.Cause = InvalidDomainCause(domains.BadName);
    Log("- Invalid domain name, not sent: " + domains.BadName + " (" + domains.Why + ")");
    return result;
  }
  Log("Connecting to Tavik DNS [d:" + Domain + ", t:" + kTokenMask + "]...");
  const TExchange exchange = RunExchange(domains.Domains, Token, IPv6.value_or(""));
  if (exchange.Status >= 200 && exchange.Status <= 299) {
    const TTavikResponse response = ParseResponse(exchange.Body);
    if (response.Successful) {
      result.Successful = true;
      result.BalloonType = bfInfo;
      result.Result = response;
      Log("- Response was OK!");
      LogAddresses(response);
      if (response.DidUpdate) {
        // The user asked for both: the notice names both.
        if (NameBoth && response.IPv4Exist && response.IPv6Exist)
          result.Description = "New IPv4: " + response.IPv4 + ", IPv6: " + response.IPv6;
        else if (response.IPv4Exist)
          result.Description = "New IPv4: " + response.IPv4;
        else if (response.IPv6Exist)
          result.Description = "New IPv6: " + response.IPv6;
        Log("- IP address updated!");
      } else {
        result.Description = "No update needed.";
        Log("- No update needed.");
      }
    } else {
      result.BalloonType = bfError;
      result.Description = "Update response was NOT OK!\r\nCheck your settings.";
      result.Cause = ReplyCause(exchange.Body);
      Log("- Response was NOT OK. Check settings! Reply: \"" + LoggedReplyLine(exchange.Body) + "\"");
    }
  } else if (exchange.HttpError) {
    result.BalloonType = bfWarning;
    result.Description = "Failed to connect!\r\nResponse code: " + std::to_string(exchange.Status);
    result.Retryable = exchange.Status >= 500 && exchange.Status <= 599;
    result.Cause = StatusCause(exchange.Status);
    Log("- Failed to connect, response code: " + std::to_string(exchange.Status));
  } else {
    result.BalloonType = bfError;
    result.Description = "Connection failed!";
    result.Retryable = true;
    result.Cause = exchange.Cause.empty() ? ExchangeCause({}, {}, TExchangeFailure::Other) : exchange.Cause;
    Log("- Connection failed: " + IfEmptyReason(exchange.Failure));
  }
  return result;
}
}  // namespace

TUpdateResult UpdateDomain(const std::string& Domain, const std::string& Token)
{
  return Update(Domain, Token, std::nullopt, false);
}

TUpdateResult UpdateDomainAndIPv6(const std::string& Domain, const std::string& Token,
                                  const std::optional<std::string>& IPv6)
{
  return Update(Domain, Token, IPv6, true);
}

TUpdateResult UpdateAsSet(const std::string& Domain, const std::string& Token, bool WithIPv6,
                          const TUpdateCalls& Calls)
{
  if (!WithIPv6) return Calls.Update ? Calls.Update(Domain, Token) : UpdateDomain(Domain, Token);
  // Picked now: the address the machine holds when the request goes out.
  const std::optional<std::string> address = Calls.IPv6Address ? Calls.IPv6Address() : PublishedIPv6Address();
  if (!address) Log("No global IPv6 address found");
  TUpdateResult result = Calls.UpdateWithIPv6 ? Calls.UpdateWithIPv6(Domain, Token, address)
                                              : UpdateDomainAndIPv6(Domain, Token, address);
  result.NoIPv6Address = !address;
  return result;
}
