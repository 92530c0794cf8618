// Host names as the service receives them: ASCII as typed, the rest in its ASCII form.
#include <gtest/gtest.h>

#include "update/DomainNames.h"

namespace {

// The list is split at commas and each name is judged alone. A name that is all ASCII goes out
// byte for byte, capitals and odd characters included; one with any other character is converted
// as a whole, which also lowers its ASCII letters. So in the mixed list Home.example keeps its
// capital.
TEST(DomainNames, EachNameGoesOutInItsAsciiForm)
{
  struct Case {
    const char* Name;
    // Literals are split after some escapes because \x takes in every hex digit that follows:
    // without the break, the c of "cher" would become part of the escape before it.
    const char* Typed;
    const char* Sent;
  } cases[] = {
      {"ASCII as typed", "home.example.org", "home.example.org"},
      {"ASCII keeps its case", "Home.Example.ORG", "Home.Example.ORG"},
      {"ASCII with odd characters as typed", "a_b.example, c.example", "a_b.example, c.example"},
      {"empty", "", ""},
      {"empty names kept", "a.example,,b.example", "a.example,,b.example"},
      {"umlaut", "b\xC3\xBC" "cher.example.org", "xn--bcher-kva.example.org"},
      {"upper case folded as browsers do", "B\xC3\xBC" "cher.Example.org", "xn--bcher-kva.example.org"},
      {"decomposed input composed first", "a\xCC\x88.example", "xn--4ca.example"},
      {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.jp", "xn--wgv71a119e.jp"},
      {"mixed list, ASCII untouched", "Home.example,b\xC3\xBC" "cher.example.org,m\xC3\xBCnchen.de",
       "Home.example,xn--bcher-kva.example.org,xn--mnchen-3ya.de"},
      {"blanks around a converted name go out as typed", "a.example, b\xC3\xBC" "cher.example ,c.example",
       "a.example, xn--bcher-kva.example ,c.example"},
      {"a tab before it", "\tb\xC3\xBC" "cher.example", "\txn--bcher-kva.example"},
      {"full-width full stop is a dot", "b\xC3\xBC" "cher\xEF\xBC\x8E" "example", "xn--bcher-kva.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TAsciiDomains result = DomainsToAscii(c.Typed);
    EXPECT_EQ(result.Domains, c.Sent);
    // An empty BadName is the sign of success, for an empty list as well.
    EXPECT_EQ(result.BadName, "");
  }
}

TEST(DomainNames, ANameThatCannotBeConvertedStopsTheWholeList)
{
  struct Case {
    const char* Name;
    const char* Typed;
    const char* BadName;
  } cases[] = {
      {"a blank inside", "b\xC3\xBC cher.example", "b\xC3\xBC cher.example"},
      {"a leading hyphen", "-b\xC3\xBC" "cher.example", "-b\xC3\xBC" "cher.example"},
      {"a trailing hyphen", "b\xC3\xBC" "cher-.example", "b\xC3\xBC" "cher-.example"},
      {"a trailing hyphen before a converted label", "a-.b\xC3\xBC" "cher.example", "a-.b\xC3\xBC" "cher.example"},
      {"not UTF-8", "b\xFF" "cher.example", "b\xFF" "cher.example"},
      {"the bad one of a list", "a.example,-\xC3\xBC.example,b\xC3\xBC" "cher.example", "-\xC3\xBC.example"},
      // Compatibility forms that a conversion would turn into a list separator or a query character.
      {"full-width comma", "a.example\xEF\xBC\x8C" "b.example", "a.example\xEF\xBC\x8C" "b.example"},
      {"full-width ampersand", "a\xEF\xBC\x86" "b.example", "a\xEF\xBC\x86" "b.example"},
      {"full-width low line", "a\xEF\xBC\xBF" "b.example", "a\xEF\xBC\xBF" "b.example"},
      {"an ASCII low line beside a converted label", "a_b.b\xC3\xBC" "cher.example", "a_b.b\xC3\xBC" "cher.example"},
      {"an empty label", "b\xC3\xBC" "cher..example", "b\xC3\xBC" "cher..example"},
      {"a label of 64 after conversion", "b\xC3\xBC" "cher" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example",
       "b\xC3\xBC" "cher" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TAsciiDomains result = DomainsToAscii(c.Typed);
    EXPECT_EQ(result.BadName, c.BadName);
    EXPECT_EQ(result.Domains, "") << "nothing of the list is sent";
    EXPECT_FALSE(result.Why.empty()) << "the log says why";
  }
}

}  // namespace
