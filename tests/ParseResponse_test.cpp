#include <gtest/gtest.h>

#include "update/TavikUtils.h"

namespace {

TTavikResponse Response(bool Successful, std::string IPv4, std::string IPv6, bool DidUpdate)
{
  TTavikResponse r;
  r.Successful = Successful;
  r.IPv4Exist = !IPv4.empty();
  r.IPv6Exist = !IPv6.empty();
  r.IPv4 = std::move(IPv4);
  r.IPv6 = std::move(IPv6);
  r.DidUpdate = DidUpdate;
  return r;
}

TEST(ParseResponse, SplitsTrimsAndMatchesExactly)
{
  const TTavikResponse none;
  struct Case {
    const char* Name;
    std::string Reply;
    TTavikResponse Expected;
  } cases[] = {
      {"updated with IPv4", "OK\n1.2.3.4\n\nUPDATED", Response(true, "1.2.3.4", "", true)},
      {"updated with both", "OK\n1.2.3.4\n2001:db8::1\nUPDATED", Response(true, "1.2.3.4", "2001:db8::1", true)},
      {"only IPv6", "OK\n\n2001:db8::1\nUPDATED", Response(true, "", "2001:db8::1", true)},
      {"no address", "OK\n\n\nUPDATED", Response(true, "", "", true)},
      {"no change", "OK\n1.2.3.4\n\nNOCHANGE", Response(true, "1.2.3.4", "", false)},
      {"lower-case updated", "OK\n1.2.3.4\n\nupdated", Response(true, "1.2.3.4", "", false)},
      {"updated with trailing text", "OK\n1.2.3.4\n\nUPDATED!", Response(true, "1.2.3.4", "", false)},
      {"updated with a trailing letter", "OK\n1.2.3.4\n\nUPDATEDX", Response(true, "1.2.3.4", "", false)},
      {"a prefix of updated", "OK\n1.2.3.4\n\nUPDATE", Response(true, "1.2.3.4", "", false)},
      {"CR alone separates", "OK\r1.2.3.4\r\rUPDATED", Response(true, "1.2.3.4", "", true)},
      {"blanks and tab around every line", " \tOK\t \n 1.2.3.4 \n\t\n UPDATED\x01", Response(true, "1.2.3.4", "", true)},
      {"inner blank kept", "OK\n1.2. 3.4\n\nUPDATED", Response(true, "1.2. 3.4", "", true)},
      {"address not validated", "OK\nnot-an-ip\n\nUPDATED", Response(true, "not-an-ip", "", true)},
      {"fields set when not OK", "KO\n1.2.3.4\n::1\nUPDATED", Response(false, "1.2.3.4", "::1", true)},
      {"lower-case ok", "ok\n1.2.3.4\n\nUPDATED", Response(false, "1.2.3.4", "", true)},
      {"OK with trailing text", "OK!\n1.2.3.4\n\nUPDATED", Response(false, "1.2.3.4", "", true)},
      {"non-ASCII kept", "OK\n\xC3\x84\n\nUPDATED", Response(true, "\xC3\x84", "", true)},
      {"CR LF line ends", "OK\r\n1.2.3.4\r\n\r\nUPDATED", none},
      {"line break after fourth line", "OK\n1.2.3.4\n\nUPDATED\n", none},
      {"three lines", "OK\n1.2.3.4\nUPDATED", none},
      {"five lines", "OK\n1.2.3.4\n\nUPDATED\nMORE", none},
      {"empty", "", none},
      {"single line", "OK", none},
      {"only separators", "\n\n\n\n", none},
      {"three separators only", "\n\n\n", Response(false, "", "", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseResponse(c.Reply), c.Expected);
  }
}

}  // namespace
