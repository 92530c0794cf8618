// A second start's request as text: written for the channel and parsed from it, its activation token checked.
#include "support/InstanceChannel.h"

namespace {

constexpr std::string_view kShow = "show";
constexpr std::string_view kForceUpdate = "force-update";

// Every character must lie between '!' and '~', so a space, a control character or a byte above
// 127 fails whether char is signed or not. The separating space can therefore not occur inside a
// token.
bool UsableToken(std::string_view Token)
{
  if (Token.empty() || Token.size() > kMaxActivationToken) return false;
  for (const char c : Token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

std::string InstanceRequestText(const TInstanceRequest& Request)
{
  std::string text(Request.Kind == TInstanceRequestKind::ForceUpdate ? kForceUpdate : kShow);
  // An unusable token is left out together with its space, so the other side reads a bare kind
  // word.
  if (UsableToken(Request.ActivationToken)) text += ' ' + Request.ActivationToken;
  return text;
}

std::optional<TInstanceRequest> ParseInstanceRequest(std::string_view Datagram)
{
  const size_t space = Datagram.find(' ');
  // Without a space, find gives npos and substr takes the whole datagram as the kind.
  const std::string_view kind = Datagram.substr(0, space);
  TInstanceRequest request;
  if (kind == kShow) {
    request.Kind = TInstanceRequestKind::Show;
  } else if (kind == kForceUpdate) {
    request.Kind = TInstanceRequestKind::ForceUpdate;
  } else {
    return std::nullopt;
  }
  if (space != std::string_view::npos) {
    const std::string_view token = Datagram.substr(space + 1);
    // In "show a b" the token is "a b", which the second space makes unusable: the request is
    // still returned, with an empty token.
    if (UsableToken(token)) request.ActivationToken = token;
  }
  return request;
}
