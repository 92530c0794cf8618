#pragma once
// Text for a desktop notification's body, which the notification service may read as markup.
#include <string>
#include <string_view>

namespace platform {

// The text as the service must show it: markup characters as entities, and no
// control character but line breaks and tabs (a reply's text comes from outside).
inline std::string NoticeBody(std::string_view Text)
{
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r':
        // CR LF is one line break; a CR alone is one too.
        if (i + 1 >= Text.size() || Text[i + 1] != '\n') out += '\n';
        break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) break;
        out += c;
    }
  }
  return out;
}

}  // namespace platform
