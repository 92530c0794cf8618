/*
 * Fixes, table by table, how the request text is built and how a reply is taken apart: reduction
 * to ASCII, the target with its query, the header block, the status line, the charset and the
 * framing of the body. Each row holds an input and the exact result, and SCOPED_TRACE names the
 * row that failed. The two tables for whole replies pass through an in-memory stream and run each
 * row with more than one piece size, so the outcome must not depend on where a read happens to
 * end. An accepted reply gives a status and a UTF-8 body, and a refused one must throw
 * EExchangeFailed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "update/HttpExchange.h"

namespace {

// The reply reader's transport: in-memory bytes handed out in pieces of a fixed size.
class TMemoryStream final : public IByteStream {
 public:
  // Callers pass a Piece of at least 1, since with 0 each read would return 0, the same answer as
  // at the end of the data.
  TMemoryStream(std::string Data, size_t Piece) : Data_(std::move(Data)), Piece_(Piece) {}
  // May return less than was asked for: with 10 bytes of data and a Piece of 7, reads of 64 give
  // 7, then 3, then 0. The 0 plays the part of a connection closed by the other side.
  size_t ReadSome(char* Buffer, size_t Size) override
  {
    // take is capped by what is left, so Position_ cannot pass Data_.size(): the unsigned
    // subtraction never wraps and copy never starts beyond the end.
    const size_t take = std::min({Size, Piece_, Data_.size() - Position_});
    Data_.copy(Buffer, take, Position_);
    Position_ += take;
    return take;
  }

 private:
  std::string Data_;
  size_t Piece_;
  size_t Position_ = 0;
};

// One question mark stands for each UTF-16 unit, not for each byte: E2 82 AC is one character and
// gives one mark, while F0 9F 98 80 needs a surrogate pair and gives two. Bytes that form no valid
// UTF-8 give one mark each, so the encoded surrogate ED A0 80 gives three.
TEST(HttpExchange, NonAsciiCharactersBecomeQuestionMarks)
{
  // Some literals are written in two parts, such as "\xAC" "5", because a hex escape swallows all
  // hex digits that follow it.
  struct Case {
    const char* Name;
    // A std::string with an explicit length of 5 lets one row carry a zero byte; built from the
    // bare literal it would end after the "a".
    std::string Text;
    std::string Expected;
  } cases[] = {
      {"ascii unchanged", "abc-1.2_~", "abc-1.2_~"},
      {"control characters kept", std::string("a\0b\t\x7F", 5), std::string("a\0b\t\x7F", 5)},
      {"two-byte character", "h\xC3\xA9llo", "h?llo"},
      {"three-byte character", "\xE2\x82\xAC" "5", "?5"},
      {"character outside the BMP is a surrogate pair", "x\xF0\x9F\x98\x80y", "x??y"},
      {"stray byte", "a\xFF" "b", "a?b"},
      {"lone continuation byte", "\x80", "?"},
      {"truncated sequence", "\xE2\x82", "??"},
      {"overlong encoding", "\xC0\xAF", "??"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ToAsciiText(c.Text), c.Expected);
  }
}

// Reserved characters in a value are percent-encoded with upper-case hex, so "d&token=evil" stays
// one value, d%26token%3Devil. The percent sign is encoded as well: "d%26" becomes d%2526 and
// decodes to the text that was given. The comma between domains stays, as the list needs it.
// Reduction to ASCII comes before the encoding, which is why a character above 127 shows up as
// %3F.
TEST(HttpExchange, UpdateTargetCannotGainOrLoseQueryFields)
{
  struct Case {
    const char* Name;
    std::string Domain;
    std::string Token;
    std::string Expected;
  } cases[] = {
      {"plain", "home.tavikdns.org", "abc123", "/update?domains=home.tavikdns.org&token=abc123&verbose=true"},
      {"domain list with comma", "a.tavikdns.org,b.tavikdns.org", "t",
       "/update?domains=a.tavikdns.org,b.tavikdns.org&token=t&verbose=true"},
      {"empty values", "", "", "/update?domains=&token=&verbose=true"},
      {"ampersand and equals", "d&token=evil", "t&verbose=false",
       "/update?domains=d%26token%3Devil&token=t%26verbose%3Dfalse&verbose=true"},
      {"hash and question mark", "d#x", "t?y", "/update?domains=d%23x&token=t%3Fy&verbose=true"},
      {"percent and plus", "d%26", "a+b", "/update?domains=d%2526&token=a%2Bb&verbose=true"},
      {"blank, tab and line break", " d\t", "t\r\nX: y", "/update?domains=%20d%09&token=t%0D%0AX%3A%20y&verbose=true"},
      {"slash and unreserved", "a/b", "A-Z_0.9~", "/update?domains=a%2Fb&token=A-Z_0.9~&verbose=true"},
      {"character above 127 goes as an encoded ?", "b\xC3\xBC" "ro", "\xF0\x9F\x98\x80",
       "/update?domains=b%3Fro&token=%3F%3F&verbose=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BuildUpdateTarget(c.Domain, c.Token), c.Expected);
  }
  // The IPv6 address goes last, colons as they are; without one nothing is added.
  EXPECT_EQ(BuildUpdateTarget("h.tavikdns.org", "t", "2001:db8:1::5"),
            "/update?domains=h.tavikdns.org&token=t&verbose=true&ipv6=2001:db8:1::5");
  EXPECT_EQ(BuildUpdateTarget("h.tavikdns.org", "t", ""), "/update?domains=h.tavikdns.org&token=t&verbose=true");
  // Left as they are, the & would end the ipv6 field and x=y would become a field of its own.
  EXPECT_EQ(BuildUpdateTarget("h", "t", "1::&x=y"), "/update?domains=h&token=t&verbose=true&ipv6=1::%26x%3Dy")
      << "nothing can add a field of its own";
}

// The request is compared as one string, so the order of the fields, the CR LF line ends and the
// blank line that closes the header are fixed too. Port 443 is left out of Host, and 8443 is
// appended after a colon. Accept-Encoding: identity asks for an uncompressed body, in keeping with
// body decoding that is tested for character sets only.
TEST(HttpExchange, RequestHasExactlyTheFourHeaderFields)
{
  struct Case {
    const char* Name;
    const char* Host;
    uint16_t Port;
    // A std::string, because the expected text joins it to literals with +, which two char
    // pointers do not allow.
    std::string HostField;
  } cases[] = {
      {"default port", "www.tavikdns.org", 443, "www.tavikdns.org"},
      {"other port", "localhost", 8443, "localhost:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BuildGetRequest("/update?domains=d&token=t&verbose=true", c.Host, c.Port),
              "GET /update?domains=d&token=t&verbose=true HTTP/1.1\r\n"
              "Host: " + c.HostField + "\r\n"
              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
              "Accept-Encoding: identity\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
  }
}

// A good line has upper-case HTTP, a version with its dot, one blank, exactly three digits from
// 100 to 599, and then either nothing or a blank with a reason that may be empty. All else gives
// -1: 099 and 600 lie just outside the range, a second blank stands where the first digit should
// be, and a control character in the reason spoils the whole line.
TEST(HttpExchange, StatusLine)
{
  struct Case {
    const char* Line;
    int Status;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 204", 204},
      {"HTTP/1.1 100 Continue", 100},
      {"HTTP/1.1 599 x", 599},
      {"HTTP/1.1 302 ", 302},
      {"", -1},
      {"HTTP/1.1", -1},
      {"HTTP/1.1 20", -1},
      {"HTTP/1.1 2000 OK", -1},
      {"HTTP/1.1 20x OK", -1},
      {"HTTP/1.1  200 OK", -1},
      {"http/1.1 200 OK", -1},
      {"HTTP/11 200 OK", -1},
      {"HTTP/1.1 099 Low", -1},
      {"HTTP/1.1 600 High", -1},
      {"HTTP/1.1 200 O\x01K", -1},
      {"ICY 200 OK", -1},
      {"<html>", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(ParseStatusLine(c.Line), c.Status);
  }
}

// The result is UTF-8 whatever came in. Without a known charset each byte is the character of the
// same number: C4 is U+00C4 and becomes C3 84. Under utf-8 valid bytes pass unchanged and a
// malformed one becomes U+FFFD, written EF BF BD.
TEST(HttpExchange, BodyDecodedByCharset)
{
  struct Case {
    const char* Name;
    std::string Body;
    const char* ContentType;
    std::string Expected;
  } cases[] = {
      {"no content type: one byte per character", "\xC4" "b", "", "\xC3\x84" "b"},
      {"no charset", "\xE9", "text/plain", "\xC3\xA9"},
      {"utf-8", "\xC3\x84", "text/plain; charset=utf-8", "\xC3\x84"},
      {"UTF-8 quoted, upper case", "\xC3\x84", "text/plain;Charset=\"UTF-8\"", "\xC3\x84"},
      {"utf-8 with malformed byte", "a\xFF" "b", "text/plain; charset=utf-8", "a\xEF\xBF\xBD" "b"},
      {"iso-8859-1 named", "\xE9", "text/plain; charset=ISO-8859-1", "\xC3\xA9"},
      {"unknown charset read as ISO-8859-1", "\xE9", "text/plain; charset=x-unknown", "\xC3\xA9"},
      {"ascii unchanged", "OK\n1.2.3.4\n\nUPDATED", "text/plain", "OK\n1.2.3.4\n\nUPDATED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodeBody(c.Body, c.ContentType), c.Expected);
  }
}

TEST(HttpExchange, ReadsRepliesByTheirFraming)
{
  struct Case {
    const char* Name;
    // Bytes after the framed end, as in "helloIGNORED" with a length of 5, must not reach the
    // body.
    std::string Wire;
    // The status of the final reply: 100 and 103 before it are skipped together with their header
    // fields, so the row with three replies reports 201.
    int Status;
    // The body after charset decoding, so it can be longer than Content-Length says: C3 84 without
    // a charset is two characters and becomes the four bytes C3 83 C2 84.
    std::string Body;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloIGNORED", 200, "hello"},
      {"content length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nab", 200, "ab"},
      {"chunked with extension and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nOK\n\r\nA\r\n1.2.3.4\n\nU\r\n0\r\nX-T: 1\r\n\r\n", 200,
       "OK\n1.2.3.4\n\nU"},
      {"chunked upper-case hex and no trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\nB\r\n0123456789a\r\n0\r\n\r\n", 200,
       "0123456789a"},
      {"chunked wins over length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200, "ab"},
      {"read to close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil\nthe end", 200, "until\nthe end"},
      {"HTTP/1.0 read to close", "HTTP/1.0 200 OK\r\n\r\nbody", 200, "body"},
      {"other transfer coding read to close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 1\r\n\r\nabc", 200, "abc"},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nab", 200, "ab"},
      {"interim 100 skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "x"},
      {"several interim replies", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\ny", 201, "y"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\nGARBAGE", 204, ""},
      {"404 decides by status", "HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nshort", 404, ""},
      {"301 not followed", "HTTP/1.1 301 Moved\r\nLocation: https://elsewhere.invalid/\r\n\r\n", 301, ""},
      {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", 304, ""},
      {"charset utf-8", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n\xC3\x84", 200, "\xC3\x84"},
      {"no charset", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n\xC3\x84", 200, "\xC3\x83\xC2\x84"},
      {"body of exactly 64 KiB", "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'a'), 200,
       std::string(65536, 'a')},
  };
  for (const Case& c : cases) {
    // Pieces of 1 split each CR LF and each number, pieces of 7 put breaks at changing places, and
    // the full size brings header and body in a single read, where the body bytes that arrive with
    // the header must not be lost.
    for (size_t piece : {size_t{1}, size_t{7}, c.Wire.size()}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      // Reading uses a stream up, so each piece size starts with a new one.
      TMemoryStream stream(c.Wire, piece);
      const THttpReply reply = ReadHttpReply(stream);
      EXPECT_EQ(reply.Status, c.Status);
      EXPECT_EQ(reply.Body, c.Body);
    }
  }
}

TEST(HttpExchange, RejectsMalformedOrOversizedReplies)
{
  // One byte more than the largest body accepted in the table above. The two chunks cut from it,
  // 0x8000 = 32768 bytes each, add up to exactly 65536, and only the one-byte chunk after them
  // goes over: the limit holds for the sum of the chunks.
  const std::string big(65537, 'a');
  struct Case {
    const char* Name;
    // A short or contradictory reply must throw instead of giving back what was read so far. The
    // size of 18 F digits needs 72 bits, so it has to be refused before it can wrap round to a
    // small number.
    std::string Wire;
  } cases[] = {
      {"nothing at all", ""},
      {"garbage status line", "HELLO\r\n\r\n"},
      {"empty line before status", "\r\nHTTP/1.1 200 OK\r\n\r\n"},
      {"closed within status line", "HTTP/1.1 200"},
      {"closed within header", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"},
      {"only interim reply", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"header field without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n"},
      {"header name with blank", "HTTP/1.1 200 OK\r\nContent Length: 1\r\n\r\nx"},
      {"folded header field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  more\r\n\r\n"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
      {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"length with sign", "HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\nx"},
      {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"closed mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
      {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
      {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n"},
      {"chunk longer than said", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n"},
      {"unterminated trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n"},
      {"header over 64 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 0\r\n\r\n"},
      {"interim replies over 64 KiB",
       [] {
         // One interim reply has 25 bytes, so the loop stops after 2622 of them, at 65550 bytes.
         // Each is small by itself: the limit has to run on across interim replies and not start
         // anew with each.
         std::string wire;
         while (wire.size() <= 65536) wire += "HTTP/1.1 100 Continue\r\n\r\n";
         // The final reply is well formed, so only the amount before it can make this row fail.
         return wire + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
       }()},
      {"length over 64 KiB", "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n" + big},
      {"read-to-close over 64 KiB", "HTTP/1.1 200 OK\r\n\r\n" + big},
      {"chunks over 64 KiB", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + big.substr(0, 0x8000) +
                                 "\r\n8000\r\n" + big.substr(0, 0x8000) + "\r\n1\r\na\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // The lower bound of 1 is for the row with an empty wire, whose own size would give a piece of
    // 0.
    for (size_t piece : {size_t{1}, std::max<size_t>(c.Wire.size(), 1)}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      TMemoryStream stream(c.Wire, piece);
      EXPECT_THROW(ReadHttpReply(stream), EExchangeFailed);
    }
  }
}

}  // namespace
