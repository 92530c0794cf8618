#pragma once
// A client TLS connection: IPv4 only, the server's chain checked against the
// system's trusted authorities and its name against the host.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "update/HttpExchange.h"

inline constexpr std::chrono::milliseconds kDefaultTlsWaitLimit = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kDefaultExchangeTimeLimit = std::chrono::minutes(2);

class TTlsStream final : public IByteStream {
 public:
  // Connects and completes the handshake, all before Deadline. Throws EExchangeFailed.
  TTlsStream(const std::string& Host, uint16_t Port, std::chrono::steady_clock::time_point Deadline);
  ~TTlsStream() override;
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  // Sends Data in one TLS write. Throws EExchangeFailed.
  void Write(std::string_view Data);
  size_t ReadSome(char* Buffer, size_t Size) override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
};

// How long one wait to send or receive may last (30 s unless a test shortens it).
std::chrono::milliseconds TlsWaitLimit();
// The reason when one wait ran out: "no reply within N s", N in whole seconds, rounded up.
inline std::string NoReplyWithin(std::chrono::milliseconds Limit)
{
  return "no reply within " + std::to_string(std::chrono::ceil<std::chrono::seconds>(Limit).count()) + " s";
}
void SetTlsWaitLimitForTests(std::chrono::milliseconds Limit);
// How long one whole exchange may last (2 minutes unless a test shortens it).
std::chrono::milliseconds ExchangeTimeLimit();
void SetExchangeTimeLimitForTests(std::chrono::milliseconds Limit);
// Tests only: forget the cached TLS context so the next connection builds it anew.
void ResetTlsContextForTests();
