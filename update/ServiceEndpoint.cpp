// Where the update call goes: an override's host and port checked, and the endpoint in force.
#include "update/ServiceEndpoint.h"

#include <charconv>
#include <mutex>

namespace {
// Guards the one endpoint shared by all threads; Endpoint() does not lock, so its callers must
// hold this.
std::mutex EndpointLock;
TServiceEndpoint& Endpoint()
{
  static TServiceEndpoint endpoint;
  return endpoint;
}

bool IsHostName(std::string_view Host)
{
  if (Host.empty() || Host.size() > 253) return false;
  size_t labelStart = 0;
  // Runs one step past the end so that the last label gets the same checks as those before a dot.
  for (size_t i = 0; i <= Host.size(); ++i) {
    if (i == Host.size() || Host[i] == '.') {
      const size_t length = i - labelStart;
      // Must come before the hyphen test, which needs a label of at least one character. It also
      // refuses a trailing dot: "a." ends in an empty label.
      if (length == 0 || length > 63) return false;
      if (Host[labelStart] == '-' || Host[i - 1] == '-') return false;
      labelStart = i + 1;
      continue;
    }
    const char c = Host[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::optional<TServiceEndpoint> ParseServiceEndpoint(std::string_view Text)
{
  // Starts with the defaults, so a text without a colon keeps port 443.
  TServiceEndpoint endpoint;
  std::string_view host = Text;
  if (const size_t colon = Text.rfind(':'); colon != std::string_view::npos) {
    host = Text.substr(0, colon);
    const std::string_view port = Text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses "80x", where from_chars stops after 80; a number too large for value
    // sets ec.
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535)
      return std::nullopt;
    endpoint.Port = static_cast<uint16_t>(value);
  }
  if (!IsHostName(host)) return std::nullopt;
  endpoint.Host = std::string(host);
  return endpoint;
}

void SetServiceEndpoint(const TServiceEndpoint& Value)
{
  std::lock_guard lock(EndpointLock);
  Endpoint() = Value;
}

TServiceEndpoint ServiceEndpoint()
{
  std::lock_guard lock(EndpointLock);
  // Returned as a copy made under the lock, so a later SetServiceEndpoint does not alter an
  // exchange under way.
  return Endpoint();
}
