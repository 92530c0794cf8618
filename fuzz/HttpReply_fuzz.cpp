#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/HttpExchange.h"

namespace {
// The first input byte sets the piece size, so reads split the reply everywhere.
class TFuzzStream final : public IByteStream {
 public:
  TFuzzStream(std::string_view Data, size_t Piece) : Data_(Data), Piece_(Piece) {}
  size_t ReadSome(char* Buffer, size_t Size) override
  {
    const size_t take = std::min({Size, Piece_, Data_.size()});
    Data_.copy(Buffer, take);
    Data_.remove_prefix(take);
    return take;
  }

 private:
  std::string_view Data_;
  size_t Piece_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  if (Size == 0) return 0;
  const size_t piece = Data[0] == 0 ? Size : Data[0];
  TFuzzStream stream(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1), piece);
  try {
    const THttpReply reply = ReadHttpReply(stream);
    if (reply.Status < 200 || reply.Status > 599 || reply.Body.size() > 2 * kMaxReplyBodyBytes) __builtin_trap();
  } catch (const EExchangeFailed&) {
  }
  return 0;
}
