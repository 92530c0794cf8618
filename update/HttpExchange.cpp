// The HTTP/1.1 client side: the update target and GET request built, the reply's head and body read and decoded.
#include "update/HttpExchange.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "support/AsciiText.h"
#include "support/SecureWipe.h"
#include "support/Utf16.h"

namespace {
// Counts the whole chunk-size line with its line end and any extension; each chunk gets this
// budget afresh.
constexpr size_t kMaxChunkLineBytes = 1024;

bool IsTokenChar(char c)
{
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whatever goes wrong while parsing is reported under the reading step, so callers need to catch
// only EExchangeFailed.
[[noreturn]] void Fail(std::string_view What) { throw EExchangeFailed(kStepReading, What); }

// Buffered reading with the limits the reply must keep.
class TReplyReader {
 public:
  explicit TReplyReader(IByteStream& Stream) : Stream_(Stream) {}

  // One line without its LF (and CR); Budget shrinks by the bytes taken.
  std::string ReadLine(size_t& Budget)
  {
    // A line may span several buffer fills: without an LF, everything buffered moves into line and
    // Fill fetches more. The budget is checked before the append, so an endless line fails instead
    // of growing without bound.
    std::string line;
    for (;;) {
      const size_t available = End_ - Begin_;
      const char* start = Buffer_.data() + Begin_;
      const auto* lf = static_cast<const char*>(memchr(start, '\n', available));
      const size_t take = lf ? static_cast<size_t>(lf - start) + 1 : available;
      if (take > Budget) Fail("reply header too large");
      Budget -= take;
      line.append(start, lf ? take - 1 : take);
      Begin_ += take;
      if (lf) break;
      if (!Fill()) Fail(std::string(kClosedWithin) + " the reply header");
    }
    // Just one CR goes, so a bare LF ends a line as well as CR LF does.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // Exactly Count bytes appended to Out.
  void ReadExactly(size_t Count, std::string& Out)
  {
    // Bytes past Count stay buffered, which lets ReadLine carry on directly behind a chunk's data.
    while (Count > 0) {
      if (Begin_ == End_ && !Fill()) Fail(std::string(kClosedWithin) + " the reply body");
      const size_t take = std::min(Count, End_ - Begin_);
      Out.append(Buffer_.data() + Begin_, take);
      Begin_ += take;
      Count -= take;
    }
  }

  // Everything up to the end of the connection, within Limit bytes.
  void ReadToClose(size_t Limit, std::string& Out)
  {
    for (;;) {
      if (Begin_ == End_ && !Fill()) return;
      const size_t take = End_ - Begin_;
      // Out may already hold bytes and they count too; a total of exactly Limit still passes.
      if (Out.size() + take > Limit) Fail("reply body too large");
      Out.append(Buffer_.data() + Begin_, take);
      Begin_ = End_;
    }
  }

 private:
  // Overwrites the buffer from its start, so it may be called only when Begin_ has reached End_;
  // unread bytes would be lost. False means the peer has closed.
  bool Fill()
  {
    Begin_ = End_ = 0;
    const size_t got = Stream_.ReadSome(Buffer_.data(), Buffer_.size());
    End_ = got;
    return got > 0;
  }

  IByteStream& Stream_;
  std::vector<char> Buffer_ = std::vector<char>(16 * 1024);
  size_t Begin_ = 0;
  size_t End_ = 0;
};

// What one header block says about status, framing and charset. HasTransferEncoding is kept apart
// from Chunked because a transfer coding other than chunked still overrules ContentLength in
// ReadHttpReply.
struct THead {
  int Status = 0;
  std::optional<uint64_t> ContentLength;
  bool Chunked = false;
  bool HasTransferEncoding = false;
  std::string ContentType;
};

std::optional<uint64_t> ParseDecimal(std::string_view Text)
{
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop cannot overflow. Leading
  // zeros count towards the eighteen.
  if (Text.empty() || Text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

void ApplyHeaderField(std::string_view Line, THead& Head)
{
  const size_t colon = Line.find(':');
  if (colon == std::string_view::npos || colon == 0) Fail("malformed header field");
  const std::string_view name = Line.substr(0, colon);
  // A blank is no token character, so "Content-Length : 5" is refused rather than read as a length
  // or passed over.
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) Fail("malformed header field");
  const std::string_view value = TrimBlanks(Line.substr(colon + 1));
  if (EqualsNoCase(name, "Content-Length")) {
    // A list of equal values is one length; differing lengths are garbage.
    size_t start = 0;
    // The <= lets an empty last element reach ParseDecimal, which refuses it: "5," fails, as does
    // an empty value, while "5, 5" gives 5.
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      const auto length = ParseDecimal(TrimBlanks(value.substr(start, comma - start)));
      // Head keeps the length between calls, so a repeated Content-Length field must agree with
      // the earlier one too.
      if (!length || (Head.ContentLength && *Head.ContentLength != *length)) Fail("bad Content-Length");
      Head.ContentLength = length;
      start = comma + 1;
    }
  } else if (EqualsNoCase(name, "Transfer-Encoding")) {
    Head.HasTransferEncoding = true;
    // Only the last coding decides the framing.
    const size_t comma = value.rfind(',');
    const std::string_view last = TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
    // "gzip, chunked" sets Chunked and "chunked, gzip" clears it; a further Transfer-Encoding
    // field overwrites the result of the one before.
    Head.Chunked = EqualsNoCase(last, "chunked");
  } else if (EqualsNoCase(name, "Content-Type")) {
    Head.ContentType = std::string(value);
  }
}

THead ReadHead(TReplyReader& Reader)
{
  // One budget for the header blocks of interim replies and the final one.
  size_t budget = kMaxReplyHeaderBytes;
  for (;;) {
    // Fresh for each block, so a length or coding named in an interim reply cannot leak into the
    // final one.
    THead head;
    head.Status = ParseStatusLine(Reader.ReadLine(budget));
    if (head.Status < 0) Fail("malformed status line");
    for (;;) {
      const std::string line = Reader.ReadLine(budget);
      if (line.empty()) break;
      // ApplyHeaderField would refuse such a line anyway, since its name would begin with a blank;
      // this check gives the more exact reason.
      if (line.front() == ' ' || line.front() == '\t') Fail("folded header field");
      ApplyHeaderField(line, head);
    }
    // ParseStatusLine yields 100..599 or -1, and -1 has already failed, so what loops on here is a
    // 1xx reply.
    if (head.Status >= 200) return head;
  }
}

std::string ReadChunkedBody(TReplyReader& Reader)
{
  std::string body;
  for (;;) {
    size_t lineBudget = kMaxChunkLineBytes;
    const std::string line = Reader.ReadLine(lineBudget);
    size_t digits = 0;
    uint64_t size = 0;
    while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
      // Fifteen hex digits fill 60 bits, so size cannot overflow; a sixteenth digit fails even if
      // the leading ones are zeros.
      if (digits == 15) Fail("chunk size too large");
      const char c = AsciiLower(line[digits]);
      // Digits sort before letters in ASCII, so c <= '9' tells them apart. "1a" gives 1 * 16 + 10
      // = 26.
      size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
    }
    // Only blanks or an extension starting with ';' may follow the digits; the extension is
    // ignored, so "1a;x=1" still means 26 bytes.
    const std::string_view rest = TrimBlanks(std::string_view(line).substr(digits));
    if (digits == 0 || (!rest.empty() && rest.front() != ';')) Fail("malformed chunk size");
    if (size == 0) break;
    // Written as a subtraction because body.size() + size could wrap for a huge size. The body
    // never exceeds the limit, so the difference cannot go below zero.
    if (size > kMaxReplyBodyBytes - body.size()) Fail("reply body too large");
    Reader.ReadExactly(static_cast<size_t>(size), body);
    // Two bytes are just enough for CR LF. A longer remainder exceeds the budget, and a single
    // stray byte before the LF leaves a non-empty line; both fail.
    size_t endBudget = 2;
    if (!Reader.ReadLine(endBudget).empty()) Fail("malformed chunk end");
  }
  // Trailer fields are read and dropped up to the empty line, under one budget for all of them.
  size_t trailerBudget = kMaxReplyHeaderBytes;
  while (!Reader.ReadLine(trailerBudget).empty()) {
  }
  return body;
}
}  // namespace

std::string AsReason(std::string Message)
{
  // Windows' messages end in a full stop and a line end.
  while (!Message.empty() && std::string_view(". \r\n").find(Message.back()) != std::string_view::npos)
    Message.pop_back();
  if (!Message.empty()) Message.front() = AsciiLower(Message.front());
  return Message;
}

std::string ToAsciiText(std::string_view Utf8)
{
  std::string out;
  out.reserve(Utf8.size());
  // A stray byte stands for one character, a surrogate pair for two.
  ForEachCodePoint(Utf8, U'?', [&out](char32_t codePoint) {
    if (codePoint < 0x80)
      out += static_cast<char>(codePoint);
    else
      out.append(codePoint > 0xFFFF ? 2 : 1, '?');
  });
  return out;
}

std::string PercentEncode(std::string_view Ascii)
{
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Room for the worst case: no reallocation leaves a copy of a token behind.
  out.reserve(Ascii.size() * 3);
  for (char c : Ascii) {
    // The comma stays as it is, so a list such as "a,b" reaches the query with its separators
    // intact.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == ',';
    if (keep) {
      out += c;
    } else {
      // Without the unsigned type a byte from 0x80 up could be negative and index outside kHex. A
      // space, 0x20, becomes "%20".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string BuildUpdateTarget(std::string_view Domain, std::string_view Token, std::string_view IPv6)
{
  std::string token = ToAsciiText(Token);
  // Guards are destroyed before the strings declared ahead of them, so each wipe still finds its
  // string alive. The returned target also carries the token, and wiping that is left to the
  // caller.
  const TWipeOnExit wipeToken(token);
  std::string encodedToken = PercentEncode(token);
  const TWipeOnExit wipeEncodedToken(encodedToken);
  const std::string domain = PercentEncode(ToAsciiText(Domain));
  std::string target;
  target.reserve(64 + domain.size() + encodedToken.size());
  target += "/update?domains=";
  target += domain;
  target += "&token=";
  target += encodedToken;
  target += "&verbose=true";
  if (!IPv6.empty()) {
    target += "&ipv6=";
    // Colons are allowed in a query as they stand; anything else is encoded.
    for (const char c : IPv6) target += c == ':' ? std::string(":") : PercentEncode(std::string_view(&c, 1));
  }
  return target;
}

std::string BuildGetRequest(std::string_view Target, std::string_view Host, uint16_t Port)
{
  std::string request;
  // The fixed text and the port need fewer than 256 bytes, and ToAsciiText does not lengthen its
  // input, so the appends never reallocate and leave a copy of the token in freed memory. Recheck
  // this when adding header fields.
  request.reserve(256 + Target.size() + Host.size());
  request += "GET ";
  std::string target = ToAsciiText(Target);
  const TWipeOnExit wipeTarget(target);
  request += target;
  request += " HTTP/1.1\r\nHost: ";
  request += ToAsciiText(Host);
  // 443 is the default port of HTTPS, so the Host field names only a different one.
  if (Port != 443) {
    request += ':';
    request += std::to_string(Port);
  }
  // Identity asks for an uncompressed body, as DecodeBody converts character sets and does not
  // decompress. The empty line at the end closes the header.
  request +=
      "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Encoding: identity\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "\r\n";
  return request;
}

int ParseStatusLine(std::string_view Line)
{
  // "HTTP/" DIGIT "." DIGIT SP 3DIGIT [ SP reason ]
  if (Line.size() < 12 || Line.substr(0, 5) != "HTTP/") return -1;
  // Indexes unchecked, which holds because the line has at least 12 characters by now. In
  // "HTTP/1.1 204 No Content" the status sits at 9 to 11.
  const auto digit = [&](size_t i) { return Line[i] >= '0' && Line[i] <= '9'; };
  if (!digit(5) || Line[6] != '.' || !digit(7) || Line[8] != ' ') return -1;
  if (!digit(9) || !digit(10) || !digit(11)) return -1;
  if (Line.size() > 12 && Line[12] != ' ') return -1;
  // With no reason text the line is exactly 12 long, and substr(12) is then empty rather than out
  // of range.
  for (char c : Line.substr(12))
    if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) return -1;
  const int status = (Line[9] - '0') * 100 + (Line[10] - '0') * 10 + (Line[11] - '0');
  return status >= 100 && status <= 599 ? status : -1;
}

std::string DecodeBody(std::string_view Body, std::string_view ContentType)
{
  bool utf8 = false;
  size_t start = ContentType.find(';');
  // Walks the parameters after the media type, so 'text/html; charset="UTF-8"' turns utf8 on. If
  // charset appears twice, the last one decides.
  while (start != std::string_view::npos) {
    size_t next = ContentType.find(';', start + 1);
    std::string_view parameter = TrimBlanks(ContentType.substr(start + 1, next == std::string_view::npos
                                                                              ? std::string_view::npos
                                                                              : next - start - 1));
    const size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && EqualsNoCase(TrimBlanks(parameter.substr(0, equals)), "charset")) {
      std::string_view value = TrimBlanks(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      utf8 = EqualsNoCase(value, "utf-8") || EqualsNoCase(value, "utf8");
    }
    start = next;
  }
  std::string out;
  out.reserve(Body.size());
  for (size_t i = 0; i < Body.size();) {
    const auto byte = static_cast<unsigned char>(Body[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
    } else if (utf8) {
      char32_t codePoint = 0;
      const size_t length = Utf8SequenceAt(Body, i, codePoint);
      if (length == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a malformed byte
        // Moves on by one byte only, so a valid sequence right after the malformed byte is still
        // recognised.
        ++i;
      } else {
        out.append(Body.substr(i, length));
        i += length;
      }
    } else {
      // An ISO-8859-1 byte equals its code point, and from 0x80 up it takes two bytes in UTF-8:
      // 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
      ++i;
    }
  }
  return out;
}

THttpReply ReadHttpReply(IByteStream& Stream)
{
  TReplyReader reader(Stream);
  const THead head = ReadHead(reader);
  THttpReply reply;
  reply.Status = head.Status;
  // Outside 200..299 the status decides alone, and 204 carries no body.
  if (head.Status < 200 || head.Status > 299 || head.Status == 204) return reply;
  std::string body;
  // The order sets the precedence: chunked first, then any other transfer coding, and
  // Content-Length only when no Transfer-Encoding was sent. With neither field, the end of the
  // connection ends the body.
  if (head.Chunked) {
    body = ReadChunkedBody(reader);
  } else if (head.HasTransferEncoding || !head.ContentLength) {
    reader.ReadToClose(kMaxReplyBodyBytes, body);
  } else {
    // Refused before anything is read, and before the cast, which therefore loses nothing where
    // size_t has 32 bits.
    if (*head.ContentLength > kMaxReplyBodyBytes) Fail("reply body too large");
    reader.ReadExactly(static_cast<size_t>(*head.ContentLength), body);
  }
  // The size limit covers the raw bytes; the decoded text can be longer, up to three times for
  // malformed UTF-8.
  reply.Body = DecodeBody(body, head.ContentType);
  return reply;
}
