// The body of a desktop notification: what came from outside can never turn into markup.
#include <gtest/gtest.h>

#include "platform/NoticeText.h"

namespace {

// An ampersand is escaped even where it already begins an entity, so the user sees the reply's own
// characters. Both kinds of line break end as LF and a tab stays, while other control characters
// are dropped: of an escape sequence only its printable rest remains.
TEST(NoticeText, MarkupAndControlCharactersFromOutsideAreDefused)
{
  struct Case {
    const char* Name;
    // A std::string with an explicit length, since a literal alone would end at the NUL.
    std::string Text;
    std::string Body;
  } cases[] = {
      {"plain", "New IPv4: 203.0.113.7", "New IPv4: 203.0.113.7"},
      {"a tag from the reply", "New IPv4: <b>x</b><img src=\"http://a/\">",
       "New IPv4: &lt;b&gt;x&lt;/b&gt;&lt;img src=&quot;http://a/&quot;&gt;"},
      {"an entity from the reply", "a &amp; b &lt;", "a &amp;amp; b &amp;lt;"},
      {"an apostrophe", "it's", "it&#39;s"},
      {"the program's own line break", "Failed to connect!\r\nResponse code: 503",
       "Failed to connect!\nResponse code: 503"},
      {"a lone CR", "a\rb", "a\nb"},
      {"control characters", std::string("a\x01\x1b[31mb\x7f\tc", 11), "a[31mb\tc"},
      {"a NUL", std::string("a\0b", 3), "ab"},
      {"UTF-8 stays", "b\xC3\xBC" "cher", "b\xC3\xBC" "cher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(platform::NoticeBody(c.Text), c.Body);
  }
}

}  // namespace
