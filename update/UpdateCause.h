#pragma once
// The causes of a failed update in a user's words, with what to do: one table for both
// programs and both systems, filled from what the exchange knows.
#include <string>
#include <string_view>

#include "update/HttpExchange.h"
#include "update/TavikUtils.h"

// No status was obtained: the step that failed, its system's or TLS library's reason.
std::string ExchangeCause(std::string_view Step, std::string_view Reason, TExchangeFailure Kind);
// The final status was outside 200..299.
std::string StatusCause(int Status);
// A 2xx reply whose body is not an accepted four-line reply.
std::string ReplyCause(std::string_view Body);
// A name in the domain field that the service cannot take; nothing was sent.
std::string InvalidDomainCause(std::string_view Name);

// The outcome as one line: its description's first line, then the cause,
// e.g. "Connection failed: the service could not be reached (connection refused)".
// A success gives its description's first line alone.
std::string FailureLine(const TUpdateResult& Outcome);
