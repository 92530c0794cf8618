// INI text by the profile API's rules: one value found or set, integers read, and TIniFile's typed reads and writes.
#include "support/IniFile.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "support/AsciiText.h"
#include "support/PathText.h"
#include "support/Utf16.h"

namespace {
// The text is cut into lines held as views, a search over them yields line indexes, and both the
// lookup and the change work from those indexes. A change joins the same lines again, so untouched
// ones come out byte for byte. The typed reads of TIniSnapshot and TIniFile fetch a string and
// pass it through one integer parser, and the typed writes turn their value into text for
// WriteString.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Owns nothing: the text it was cut from, or the string put in its place, must outlive it.
struct TLine {
  std::string_view Text;  // without its line end
  std::string_view End;   // "\n", "\r\n" or "" for a last line without one
};

struct TDocument {
  bool Bom = false;
  std::vector<TLine> Lines;
};

// Empty input gives no lines, and a final line break adds no empty line after it. A lone CR stays
// in the line's text.
TDocument Split(std::string_view Contents)
{
  TDocument doc;
  if (Contents.substr(0, kBom.size()) == kBom) {
    doc.Bom = true;
    Contents.remove_prefix(kBom.size());
  }
  while (!Contents.empty()) {
    const size_t lf = Contents.find('\n');
    if (lf == std::string_view::npos) {
      doc.Lines.push_back({Contents, {}});
      break;
    }
    // The test for lf > 0 keeps the index from wrapping on an empty line. For "a=1\r\n" lf is 4,
    // so Text is the first 3 characters and End the 2 from index 3.
    const bool crlf = lf > 0 && Contents[lf - 1] == '\r';
    doc.Lines.push_back({Contents.substr(0, crlf ? lf - 1 : lf), Contents.substr(crlf ? lf - 1 : lf, crlf ? 2 : 1)});
    Contents.remove_prefix(lf + 1);
  }
  return doc;
}

// The section a "[name]" line opens, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view Line)
{
  Line = TrimBlanks(Line);
  if (Line.empty() || Line.front() != '[') return std::nullopt;
  Line.remove_prefix(1);
  // Without a "]" the rest of the line is the name, so "[Main" opens Main; text after a "]" is
  // ignored.
  const size_t close = Line.find(']');
  return TrimBlanks(Line.substr(0, close));
}

// The key of a "key=value" line outside of section headers, or nullopt.
std::optional<std::string_view> KeyName(std::string_view Line)
{
  // The first "=" divides the line, so a value may hold more of them: "a=b=c" has the key "a".
  const size_t eq = Line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return TrimBlanks(Line.substr(0, eq));
}

// npos means not found. Once SectionLine is set, LastContent is too, which lets SetIniValue add 1
// to it.
struct TPlace {
  size_t SectionLine = std::string_view::npos;  // the first section of that name
  size_t KeyLine = std::string_view::npos;      // its first key of that name
  size_t LastContent = std::string_view::npos;  // its last non-blank line
};

TPlace Locate(const TDocument& Doc, std::string_view Section, std::string_view Key)
{
  TPlace place;
  bool inside = false;
  for (size_t i = 0; i < Doc.Lines.size(); ++i) {
    const std::string_view text = Doc.Lines[i].Text;
    if (const auto name = SectionName(text)) {
      if (inside) break;  // later sections of the same name are not looked at
      inside = EqualsNoCase(*name, Section);
      // The header counts as content, so the first key of an empty section lands right below it.
      if (inside) place.SectionLine = place.LastContent = i;
      continue;
    }
    if (!inside) continue;
    if (!TrimBlanks(text).empty()) place.LastContent = i;
    // Of duplicate keys the first wins; the scan goes on only to find the section's last content.
    if (place.KeyLine == std::string_view::npos) {
      if (const auto key = KeyName(text); key && EqualsNoCase(*key, Key)) place.KeyLine = i;
    }
  }
  return place;
}
}  // namespace

std::string IniOneLine(std::string_view Value)
{
  // A line break inside a value would start a new line of the file; a NUL would cut it.
  std::string out(Value);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

std::optional<int32_t> ParseIniInteger(std::string_view Text)
{
  Text = TrimStart(Text, IsAsciiBlank);
  bool negative = false;
  if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) {
    negative = Text.front() == '-';
    Text.remove_prefix(1);
  }
  int base = 10;
  if (!Text.empty() && Text.front() == '$') {
    base = 16;
    Text.remove_prefix(1);
  } else if (!Text.empty() && AsciiLower(Text.front()) == 'x') {
    base = 16;
    Text.remove_prefix(1);
  } else if (Text.size() >= 2 && Text[0] == '0' && AsciiLower(Text[1]) == 'x') {
    base = 16;
    Text.remove_prefix(2);
  }
  // A bare sign or prefix such as "-", "$" or "0x" ends here, while a lone "0" goes on as decimal.
  if (Text.empty()) return std::nullopt;
  // The negative side reaches one further: "-2147483648" passes and "2147483648" does not.
  // Widening before the negation avoids overflow.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  for (const char c : Text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') digit = AsciiLower(c) - 'a' + 10;
    else return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the 64-bit product cannot overflow however long the text.
    // "$FFFFFFFF" is refused, not wrapped to -1.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::string> FindIniValue(std::string_view Contents, std::string_view Section, std::string_view Key)
{
  const TDocument doc = Split(Contents);
  const TPlace place = Locate(doc, Section, Key);
  if (place.KeyLine == std::string_view::npos) return std::nullopt;
  const std::string_view line = doc.Lines[place.KeyLine].Text;
  // "Key=" gives an empty string, which differs from the nullopt of an absent key.
  return std::string(TrimBlanks(line.substr(line.find('=') + 1)));
}

std::string SetIniValue(std::string_view Contents, std::string_view Section, std::string_view Key,
                        std::string_view Value)
{
  TDocument doc = Split(Contents);
  // New lines follow the file's own line ends.
  const std::string_view eol = !doc.Lines.empty() && doc.Lines.front().End == "\r\n" ? "\r\n" : "\n";
  const std::string value = IniOneLine(Value);
  const TPlace place = Locate(doc, Section, Key);

  std::vector<std::string> added;  // storage for lines the views point into
  // One call adds at most two strings. Growing the vector would move them and could leave views
  // into them dangling.
  added.reserve(2);
  if (place.KeyLine != std::string_view::npos) {
    // Keep the key as the file spells it; only the value changes.
    const std::string_view old = doc.Lines[place.KeyLine].Text;
    // Only trailing blanks go, so indentation stays: "  Port = 80" set to 81 becomes "  Port=81".
    const std::string_view key = TrimEnd(old.substr(0, old.find('=')), IsAsciiBlank);
    added.push_back(std::string(key) + "=" + value);
    doc.Lines[place.KeyLine].Text = added.back();
  } else {
    added.push_back(std::string(Key) + "=" + value);
    size_t at;
    if (place.SectionLine != std::string_view::npos) {
      // Blank lines that end a section stay below the new key: with "[A]", "x=1", "", "[B]"
      // LastContent is 1 and the key goes in at 2.
      at = place.LastContent + 1;
    } else {
      std::string header(1, '[');
      header += Section;
      header += ']';
      added.push_back(std::move(header));
      // Without this the header would be glued to an unfinished last line.
      if (!doc.Lines.empty() && doc.Lines.back().End.empty()) doc.Lines.back().End = eol;
      doc.Lines.push_back({added.back(), eol});
      at = doc.Lines.size();
    }
    // Needed when the section found ends the file without a line break: "[A]\nx=1" must become
    // "[A]\nx=1\n" before the key follows.
    if (at > 0 && doc.Lines[at - 1].End.empty()) doc.Lines[at - 1].End = eol;
    doc.Lines.insert(doc.Lines.begin() + static_cast<ptrdiff_t>(at), TLine{added.front(), eol});
  }

  std::string out;
  out.reserve(Contents.size() + Key.size() + value.size() + Section.size() + 8);
  if (doc.Bom) out += kBom;
  for (const TLine& line : doc.Lines) {
    out += line.Text;
    out += line.End;
  }
  return out;
}

std::string IniTooLargeText(const std::filesystem::path& Path)
{
  return "The settings file " + PathToUtf8(Path) + " is too large";
}

int32_t TIniSnapshot::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const
{
  // The empty default makes a missing key parse to nullopt, so Default covers missing, malformed
  // and out-of-range values alike.
  return ParseIniInteger(ReadString(Section, Key, {})).value_or(Default);
}

bool TIniSnapshot::ReadBool(std::string_view Section, std::string_view Key, bool Default) const
{
  // Any nonzero integer is true; a word such as "true" is no integer and gives Default.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

int32_t TIniFile::ReadInteger(std::string_view Section, std::string_view Key, int32_t Default) const
{
  return ParseIniInteger(ReadString(Section, Key, {})).value_or(Default);
}

bool TIniFile::ReadBool(std::string_view Section, std::string_view Key, bool Default) const
{
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteInteger(std::string_view Section, std::string_view Key, int32_t Value)
{
  // Plain decimal text, which ParseIniInteger reads back over the whole 32-bit range.
  WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(std::string_view Section, std::string_view Key, bool Value)
{
  WriteString(Section, Key, Value ? "1" : "0");
}
