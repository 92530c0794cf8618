// The cause table: each failure the exchange can meet, in the words the tooltip, the status line and the console show.
#include "update/UpdateCause.h"

#include "support/AsciiText.h"

namespace {
constexpr std::string_view kNoReply = "no reply";
constexpr std::string_view kCertificatePrefix = "certificate verify failed (";

bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

std::string InBrackets(std::string_view Reason) { return Reason.empty() ? "" : " (" + std::string(Reason) + ")"; }

// "certificate verify failed (unable to get local issuer certificate)" -> the check's own verdict.
std::string_view Verdict(std::string_view Reason)
{
  const size_t open = Reason.find(kCertificatePrefix);
  if (open == std::string_view::npos || Reason.empty() || Reason.back() != ')') return Reason;
  const size_t from = open + kCertificatePrefix.size();
  return Reason.substr(from, Reason.size() - 1 - from);
}

std::string FirstLine(std::string_view Text) { return std::string(Text.substr(0, Text.find_first_of("\r\n"))); }
}  // namespace

std::string ExchangeCause(std::string_view Step, std::string_view Reason, TExchangeFailure Kind)
{
  if (Step == kStepResolving) return "the service's name could not be resolved: is the network up?";
  // "no reply within 30 s" and "no reply within the time limit", whichever step waited.
  if (StartsWith(Reason, kNoReply)) return "no reply from the service" + std::string(Reason.substr(kNoReply.size()));
  if (Kind == TExchangeFailure::Certificate) {
    const std::string verdict(Verdict(Reason));
    // A name check that failed is no matter of the clock.
    if (verdict.find("mismatch") != std::string::npos)
      return "the service's certificate is for another name (" + verdict +
             "): a network may intercept secure connections";
    return "the service's certificate was not trusted (" + verdict +
           "): check the date and time, or a network that intercepts secure connections";
  }
  if (Step == kStepConnecting) return "the service could not be reached" + InBrackets(Reason);
  if (Step == kStepHandshake) return "the secure connection failed" + InBrackets(Reason);
  if (Step == kStepSending) return "the request could not be sent" + InBrackets(Reason);
  if (Step == kStepReading) {
    if (Reason == kPeerClosed || StartsWith(Reason, kClosedWithin)) return "the service's reply was cut off";
    return "the service's reply was not understood" + InBrackets(Reason);
  }
  return "the update could not be sent" + InBrackets(Reason);
}

std::string StatusCause(int Status)
{
  const std::string code = "HTTP " + std::to_string(Status);
  if (Status == 401 || Status == 403) return "the service refused the token (" + code + "): check the token";
  if (Status >= 500 && Status <= 599) return "the service has a problem (" + code + ")";
  return "the service answered " + code;
}

std::string ReplyCause(std::string_view Body)
{
  if (TrimControls(Body.substr(0, Body.find_first_of("\r\n"))) == "KO")
    return "the service refused the update: check the domain names and the token";
  if (Body.empty()) return "the service's reply was empty";
  return "the service's reply was not understood";
}

std::string InvalidDomainCause(std::string_view Name)
{
  return "invalid domain name " + std::string(Name) + ": check the domain names";
}

std::string FailureLine(const TUpdateResult& Outcome)
{
  std::string line = FirstLine(Outcome.Description);
  if (Outcome.Successful || Outcome.Cause.empty()) return line;
  // The name already leads the cause.
  if (Outcome.InvalidDomain) {
    line = Outcome.Cause;
    line.front() = 'I';
    return line;
  }
  if (!line.empty() && (line.back() == '!' || line.back() == '.')) line.pop_back();
  return (line.empty() ? "Update failed" : line) + ": " + Outcome.Cause;
}
