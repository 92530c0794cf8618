/*
 * Feeds ParseResponse literal replies and compares the whole result with one built by Response
 * from a short description. A reply is cut at every single CR or LF and must give exactly four
 * fields: status, IPv4, IPv6 and the update word. With any other number the result equals a
 * default-constructed one. The fields are trimmed of blanks and control characters, and the status
 * and update word are compared exactly, case included. The addresses and the update word are taken
 * over even when the status is not OK.
 */
#include <gtest/gtest.h>

#include "update/TavikUtils.h"

namespace {

// A parsed reply; an address is there exactly when its text is not empty.
struct TParsed {
  bool Successful = false;
  // The default initialisers let a row name only the members that matter to it.
  std::string IPv4 = {};
  std::string IPv6 = {};
  bool DidUpdate = false;
};

TTavikResponse Response(TParsed Parsed)
{
  TTavikResponse r;
  // The two flags have to be worked out before the texts are moved away below; a moved-from string
  // may be empty or not, and the flag would then be wrong.
  r.Successful = Parsed.Successful;
  r.IPv4Exist = !Parsed.IPv4.empty();
  r.IPv6Exist = !Parsed.IPv6.empty();
  r.IPv4 = std::move(Parsed.IPv4);
  r.IPv6 = std::move(Parsed.IPv6);
  r.DidUpdate = Parsed.DidUpdate;
  return r;
}

TEST(ParseResponse, SplitsTrimsAndMatchesExactly)
{
  // What a reply with the wrong number of fields gives. CR LF counts as two separators, so the row
  // with CR LF line ends has six of them and seven fields instead of four.
  const TTavikResponse none;
  struct Case {
    const char* Name;
    std::string Reply;
    TTavikResponse Expected;
  } cases[] = {
      {"updated with IPv4", "OK\n1.2.3.4\n\nUPDATED",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = true})},
      {"updated with both", "OK\n1.2.3.4\n2001:db8::1\nUPDATED",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .IPv6 = "2001:db8::1", .DidUpdate = true})},
      {"only IPv6", "OK\n\n2001:db8::1\nUPDATED",
       Response({.Successful = true, .IPv6 = "2001:db8::1", .DidUpdate = true})},
      {"no address", "OK\n\n\nUPDATED", Response({.Successful = true, .DidUpdate = true})},
      {"no change", "OK\n1.2.3.4\n\nNOCHANGE", Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = false})},
      {"lower-case updated", "OK\n1.2.3.4\n\nupdated",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = false})},
      {"updated with trailing text", "OK\n1.2.3.4\n\nUPDATED!",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = false})},
      {"updated with a trailing letter", "OK\n1.2.3.4\n\nUPDATEDX",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = false})},
      {"a prefix of updated", "OK\n1.2.3.4\n\nUPDATE",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = false})},
      {"CR alone separates", "OK\r1.2.3.4\r\rUPDATED",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = true})},
      {"blanks and tab around every line", " \tOK\t \n 1.2.3.4 \n\t\n UPDATED\x01",
       Response({.Successful = true, .IPv4 = "1.2.3.4", .DidUpdate = true})},
      {"inner blank kept", "OK\n1.2. 3.4\n\nUPDATED",
       Response({.Successful = true, .IPv4 = "1.2. 3.4", .DidUpdate = true})},
      {"address not validated", "OK\nnot-an-ip\n\nUPDATED",
       Response({.Successful = true, .IPv4 = "not-an-ip", .DidUpdate = true})},
      {"fields set when not OK", "KO\n1.2.3.4\n::1\nUPDATED",
       Response({.Successful = false, .IPv4 = "1.2.3.4", .IPv6 = "::1", .DidUpdate = true})},
      {"lower-case ok", "ok\n1.2.3.4\n\nUPDATED",
       Response({.Successful = false, .IPv4 = "1.2.3.4", .DidUpdate = true})},
      {"OK with trailing text", "OK!\n1.2.3.4\n\nUPDATED",
       Response({.Successful = false, .IPv4 = "1.2.3.4", .DidUpdate = true})},
      {"non-ASCII kept", "OK\n\xC3\x84\n\nUPDATED",
       Response({.Successful = true, .IPv4 = "\xC3\x84", .DidUpdate = true})},
      {"CR LF line ends", "OK\r\n1.2.3.4\r\n\r\nUPDATED", none},
      {"line break after fourth line", "OK\n1.2.3.4\n\nUPDATED\n", none},
      {"three lines", "OK\n1.2.3.4\nUPDATED", none},
      {"five lines", "OK\n1.2.3.4\n\nUPDATED\nMORE", none},
      {"empty", "", none},
      {"single line", "OK", none},
      {"only separators", "\n\n\n\n", none},
      {"three separators only", "\n\n\n", Response({.Successful = false, .DidUpdate = false})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares flags and texts together, so a field filled by mistake fails a row even when the
    // rest of it is right.
    EXPECT_EQ(ParseResponse(c.Reply), c.Expected);
  }
}

}  // namespace
