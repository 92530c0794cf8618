#pragma once
// Our small HTTP/1.1 client side: request bytes and the reply reader.
// Pure byte handling; the transport below is any IByteStream.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The steps a failed exchange names, the same words on every system.
inline constexpr char kStepResolving[] = "resolving the host name";
inline constexpr char kStepConnecting[] = "connecting";
inline constexpr char kStepHandshake[] = "TLS handshake";
inline constexpr char kStepSending[] = "sending the request";
inline constexpr char kStepReading[] = "reading the reply";
// The reason when the whole exchange's time ran out.
inline constexpr char kNoReplyInTime[] = "no reply within the time limit";
// The reason when the server ends the connection before a step is done.
inline constexpr char kPeerClosed[] = "the server closed the connection";
// The start of the reason when the reply's header or body ends early.
inline constexpr char kClosedWithin[] = "connection closed within";

// What failed, for the words the user reads; the step and the reason stay for the log.
enum class TExchangeFailure {
  Other,
  Certificate,  // the chain or the name check refused the server's certificate
};

// A failure of the exchange other than an HTTP error status: "<step>: <reason>", never the request's text.
class EExchangeFailed : public std::runtime_error {
 public:
  EExchangeFailed(std::string_view Step, std::string_view Reason, TExchangeFailure Kind = TExchangeFailure::Other)
      : std::runtime_error(std::string(Step) + ": " + std::string(Reason)), Step_(Step), Reason_(Reason), Kind_(Kind)
  {
  }
  const std::string& Step() const { return Step_; }
  const std::string& Reason() const { return Reason_; }
  TExchangeFailure Kind() const { return Kind_; }

 private:
  std::string Step_;
  std::string Reason_;
  TExchangeFailure Kind_;
};

// A system's or library's message as a reason: "Connection refused" -> "connection refused".
std::string AsReason(std::string Message);

// The transport under the reply reader.
class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Up to Size bytes; 0 once the peer has closed. Throws EExchangeFailed.
  virtual size_t ReadSome(char* Buffer, size_t Size) = 0;
};

inline constexpr size_t kMaxReplyHeaderBytes = 64 * 1024;
inline constexpr size_t kMaxReplyBodyBytes = 64 * 1024;

// Each code point above 127 becomes "?", one per UTF-16 code unit it would take.
std::string ToAsciiText(std::string_view Utf8);
// Everything but letters, digits and "-._~," as %XX.
std::string PercentEncode(std::string_view Ascii);
// "/update?domains=...&token=...&verbose=true" with both values made ASCII and encoded.
// IPv6, when given, is an address the program wrote itself (hex digits and colons) and goes last as ipv6=.
std::string BuildUpdateTarget(std::string_view Domain, std::string_view Token, std::string_view IPv6 = {});
// The whole GET request: request line, the four header fields, the empty line.
std::string BuildGetRequest(std::string_view Target, std::string_view Host, uint16_t Port);

struct THttpReply {
  int Status = 0;
  // Decoded to UTF-8; read only for a status in 200..299.
  std::string Body;
};

// Reads one final reply: interim 1xx replies are skipped; framing by length,
// chunks or the end of the connection. Throws EExchangeFailed on anything else.
THttpReply ReadHttpReply(IByteStream& Stream);

// "HTTP/1.x NNN reason" -> NNN, or -1 for anything else.
int ParseStatusLine(std::string_view Line);
// The body bytes as UTF-8 by the charset of a Content-Type value (ISO-8859-1 by default).
std::string DecodeBody(std::string_view Body, std::string_view ContentType);
