#pragma once
// A real HTTPS server on 127.0.0.1 for tests: a free port, its own thread,
// certificates from a test authority made at run time, scripted raw replies.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackNames.h"

struct TTestKeyPair {
  std::string CertificatePem;
  std::string KeyPem;
};

// Made once per process (EC P-256).
struct TTestPki {
  std::string CaPem;           // the test authority
  TTestKeyPair Localhost;      // DNS:localhost and IP:127.0.0.1, from the test authority
  TTestKeyPair OtherHost;      // DNS:other.invalid only, from the test authority
  TTestKeyPair Untrusted;      // DNS:localhost and IP:127.0.0.1, from an authority nobody trusts
  TTestKeyPair Wildcard;       // DNS:*.tavik.test only, from the test authority
  TTestKeyPair PartialWildcard;  // DNS:w*.tavik.test only, from the test authority
  std::filesystem::path CaFile;  // CaPem written to a temporary file

  static const TTestPki& Get();
};

// Makes this process trust the test authority (SSL_CERT_FILE) and drops the cached TLS context.
void TrustTestAuthority();

enum class TServerCertificate { Localhost, OtherHost, Untrusted, Wildcard, PartialWildcard };

enum class TServerBehaviour {
  Reply,         // read the request, send the reply bytes, close
  AcceptOnly,    // accept the TCP connection and send nothing, not even a handshake
  SilentAfterRequest,  // complete the handshake, read the request, send nothing
};

struct TTlsTestServerOptions {
  TServerCertificate Certificate = TServerCertificate::Localhost;
  TServerBehaviour Behaviour = TServerBehaviour::Reply;
  bool CloseNotify = true;  // false: drop the connection without TLS close_notify
  std::chrono::milliseconds Trickle{0};  // when set: the reply one byte at a time, this far apart
  int MaxProtocolVersion = 0;  // e.g. TLS1_1_VERSION: offer nothing newer; 0: the library's newest
};


class TTlsTestServer {
 public:
  // Serves every connection in turn with the same reply until destroyed.
  explicit TTlsTestServer(std::string ReplyBytes, TTlsTestServerOptions Options = {});
  ~TTlsTestServer();
  TTlsTestServer(const TTlsTestServer&) = delete;
  TTlsTestServer& operator=(const TTlsTestServer&) = delete;

  uint16_t Port() const { return Port_; }
  // The exact bytes of each request received so far, up to its empty line.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void ServeConnection(int Fd, void* Context);
  // True once the server is told to stop; false when Fd is readable or the time is up.
  bool WaitForStop(int Fd, int TimeoutMs = -1);

  std::string Reply_;
  TTlsTestServerOptions Options_;
  int ListenFd_ = -1;
  int WakePipe_[2] = {-1, -1};
  uint16_t Port_ = 0;
  mutable std::mutex Lock_;
  std::vector<std::string> Requests_;
  std::thread Thread_;
};
