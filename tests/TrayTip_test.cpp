// The tray tooltip cut to the shell's limit: whole lines, a last line cut between words, UTF-16 counting.
#include <gtest/gtest.h>

#include <string>

#include "platform/TrayTip.h"
#include "support/Utf16.h"

namespace {

constexpr char kGrin[] = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, four bytes
constexpr char kUUmlaut[] = "\xC3\xBC";       // U+00FC: one UTF-16 unit, two bytes

// Limits count UTF-16 units, line breaks and the three dots included. In the long row for 127 the
// first two lines and both breaks take 17 + 2 + 50 + 2 = 71 units; the failure line up to "next",
// with its dots, adds 54 for 125, while one more word would make 129.
TEST(FitTrayTip, KeepsWholeLinesAndCutsTheFirstThatDoesNotFitBetweenWords)
{
  const std::string title = "Tavik DNS Updater";
  const std::string stamp = "Last update: Wednesday, 11 September 2024 14:05:33";
  const std::string failure = "Last attempt 14:05 failed: Connection failed!; next try 14:07";
  const std::string twoLines = title + "\r\n" + stamp;
  // 3 units for ab and its blank, 2 for each emoji and 3 for the rest make 10, so the text fits at
  // 10 and at 9 falls back to ab with dots.
  const std::string grins = std::string("ab ") + kGrin + kGrin + " cd";
  // Five letters and four blanks are 9 units but 14 bytes; at a limit of 8, three letters, two
  // blanks and the dots fill it exactly.
  const std::string umlauts = std::string(kUUmlaut) + " " + kUUmlaut + " " + kUUmlaut + " " + kUUmlaut + " " + kUUmlaut;
  struct Case {
    const char* Name;
    std::string Hint;
    // At 9, "aaa bbb" would fit, but not with the dots (7 + 3 = 10), so the cut moves back to
    // "aaa".
    size_t Max;
    std::string Tip;
  } cases[] = {
      {"everything fits", twoLines + "\r\nLast check 14:05: no change (203.0.113.7)", 127,
       twoLines + "\r\nLast check 14:05: no change (203.0.113.7)"},
      {"exactly at the limit", "abc\r\ndef", 8, "abc\r\ndef"},
      {"the last word goes", "abc\r\nde fgh", 10, "abc\r\nde..."},
      {"the shell's limit with a long failure line", twoLines + "\r\n" + failure, 127,
       twoLines + "\r\nLast attempt 14:05 failed: Connection failed!; next..."},
      {"a word that ends right at the limit stays", "abc def", 6, "abc..."},
      {"a word that fits only without the ellipsis goes too", "aaa bbb ccc", 9, "aaa..."},
      {"blanks before the cut go", "abc   def", 8, "abc..."},
      {"no blank to cut at: the line is left out with its line break", "Title\r\nConnection-failed!", 20,
       "Title"},
      {"only the first word, and it does not fit with the ellipsis", "Title\r\nabcdef ghi", 14, "Title"},
      {"lines below a cut line stay out", "Title\r\nsome long text\r\nx", 19, "Title\r\nsome long..."},
      {"lines below a left-out line stay out", "Title\r\nnoblanks-at-all\r\nx", 12, "Title"},
      {"the first line itself is cut", "Tavik DNS Updater\r\nLast update", 12, "Tavik DNS..."},
      {"a limit below the ellipsis keeps nothing cut", "ab cd", 2, ""},
      {"a leading blank is no cut point", " abcdef", 5, ""},
      {"characters outside the BMP count two units", grins, 9, "ab..."},
      {"so this fits whole", grins, 10, grins},
      {"two-byte characters count one unit", umlauts, 8,
       std::string(kUUmlaut) + " " + kUUmlaut + " " + kUUmlaut + "..."},
      {"so these fit whole", umlauts, 9, umlauts},
      {"an empty hint", "", 127, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tip = FitTrayTip(c.Hint, c.Max);
    EXPECT_EQ(tip, c.Tip);
    // Tested apart from the text, so a wrong expected value in the table cannot let an overlong
    // tip pass.
    EXPECT_LE(Utf8ToUtf16(tip).size(), c.Max);
  }
}

}  // namespace
