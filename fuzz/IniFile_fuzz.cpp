// Any file contents: reads never fail, a written key reads back, and the
// integer reader, the UTF-8 decoder, the UTF-16 cut and Base64 keep their invariants.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/Base64.h"
#include "support/IniFile.h"
#include "support/Utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  (void)FindIniValue(text, "User", "Token");

  const std::string written = SetIniValue(text, "Window", "Top", "12 34");
  const auto value = FindIniValue(written, "Window", "Top");
  if (!value || *value != "12 34") std::abort();
  if (written.size() < text.size()) std::abort();

  if (const auto number = ParseIniInteger(text)) {
    if (ParseIniInteger(std::to_string(*number)) != number) std::abort();
  }

  const std::string cut = TruncateToUtf16Units(text, 100);
  if (text.substr(0, cut.size()) != cut) std::abort();
  if (Utf8ToUtf16(cut).size() > 100 + 0) {
    // Invalid bytes count one unit each, as Utf8ToUtf16 replaces each by one unit.
    std::abort();
  }

  // The well-formed sequences the decoder accepts go to UTF-16 and back unchanged.
  std::string wellFormed;
  for (size_t pos = 0; pos < text.size();) {
    char32_t codePoint = 0;
    const size_t length = Utf8SequenceAt(text, pos, codePoint);
    if (length > 4) std::abort();
    if (length) wellFormed += text.substr(pos, length);
    pos += length ? length : 1;
  }
  if (Utf16ToUtf8(Utf8ToUtf16(wellFormed)) != wellFormed) std::abort();

  if (Base64Decode(Base64Encode(text)) != std::string(text)) std::abort();
  if (const auto bytes = Base64Decode(text)) {
    if (Base64Encode(*bytes) != text) std::abort();
  }
  return 0;
}
