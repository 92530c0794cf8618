#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/HttpExchange.h"

namespace {
// The first input byte sets the piece size, so reads split the reply everywhere,
// and may prefix a valid status line so the fuzzer reaches the header and body code.
class TFuzzStream final : public IByteStream {
 public:
  TFuzzStream(std::string_view Data, size_t Piece) : Data_(Data), Piece_(Piece) {}
  void Prefix(std::string_view Text) { Prefix_ = Text; }
  size_t ReadSome(char* Buffer, size_t Size) override
  {
    std::string_view& source = Prefix_.empty() ? Data_ : Prefix_;
    const size_t take = std::min({Size, Piece_, source.size()});
    source.copy(Buffer, take);
    source.remove_prefix(take);
    return take;
  }

 private:
  std::string_view Data_;
  std::string_view Prefix_;
  size_t Piece_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  if (Size == 0) return 0;
  const size_t piece = (Data[0] & 0x7F) == 0 ? Size : (Data[0] & 0x7F);
  TFuzzStream stream(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1), piece);
  if (Data[0] & 0x80) stream.Prefix("HTTP/1.1 200 OK\r\n");
  try {
    const THttpReply reply = ReadHttpReply(stream);
    if (reply.Status < 200 || reply.Status > 599 || reply.Body.size() > 2 * kMaxReplyBodyBytes) __builtin_trap();
  } catch (const EExchangeFailed&) {
  }
  return 0;
}
