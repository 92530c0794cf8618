// The client TLS connection on Linux, through OpenSSL with the system's trusted authorities.
#include "update/TlsStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "update/HostLookup.h"

namespace {
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> WaitLimitMs{kDefaultTlsWaitLimit.count()};
std::atomic<int64_t> ExchangeLimitMs{kDefaultExchangeTimeLimit.count()};


[[noreturn]] void Fail(const char* Step, const std::string& Reason, TExchangeFailure Kind = TExchangeFailure::Other)
{
  ERR_clear_error();
  throw EExchangeFailed(Step, Reason, Kind);
}

std::string SystemReason(int Error) { return AsReason(std::system_category().message(Error)); }

// OpenSSL's reason for its latest error.
std::string LibraryReason(const char* Otherwise)
{
  const unsigned long error = ERR_peek_last_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason ? reason : Otherwise;
}

// Writing to a socket the peer has closed raises SIGPIPE; keep it on this thread and drop it.
class TSigPipeGuard {
 public:
  TSigPipeGuard()
  {
    sigemptyset(&Set_);
    sigaddset(&Set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Set_, &Old_);
    sigset_t pending;
    sigpending(&pending);
    WasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~TSigPipeGuard()
  {
    if (!WasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{};
        sigtimedwait(&Set_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &Old_, nullptr);
  }
  TSigPipeGuard(const TSigPipeGuard&) = delete;
  TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

 private:
  sigset_t Set_;
  sigset_t Old_;
  bool WasPending_ = false;
};

// Where trust comes from, as OpenSSL's default verify paths and their variables say.
struct TTrustSources {
  std::string File;
  std::string Dirs;
  bool UseFile = false;
  bool UseDirs = false;
  std::string Fingerprint;  // changes when the sources or their files change
};

void AddStamp(std::string& Out, const std::string& Path)
{
  struct stat info {};
  Out += Path;
  if (stat(Path.c_str(), &info) == 0) {
    Out += '@' + std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + '/' +
           std::to_string(info.st_size) + '/' + std::to_string(info.st_ino);
  }
  Out += '|';
}

TTrustSources FindTrustSources()
{
  TTrustSources sources;
  const char* envFile = std::getenv(X509_get_default_cert_file_env());
  const char* envDirs = std::getenv(X509_get_default_cert_dir_env());
  sources.File = envFile ? envFile : X509_get_default_cert_file();
  sources.Dirs = envDirs ? envDirs : X509_get_default_cert_dir();
  bool anyDir = false;
  std::string stamps;
  for (size_t start = 0; start <= sources.Dirs.size();) {
    size_t end = sources.Dirs.find(':', start);
    if (end == std::string::npos) end = sources.Dirs.size();
    const std::string dir = sources.Dirs.substr(start, end - start);
    struct stat info {};
    if (!dir.empty() && stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) anyDir = true;
    AddStamp(stamps, dir);
    start = end + 1;
  }
  // The hashed folder is looked up on demand; the bundle file is the fallback
  // unless the file is named explicitly.
  sources.UseDirs = anyDir;
  sources.UseFile = envFile != nullptr || !anyDir;
  if (sources.UseFile) AddStamp(stamps, sources.File);
  sources.Fingerprint = std::string(sources.UseDirs ? "D" : "-") + (sources.UseFile ? "F" : "-") + stamps;
  return sources;
}

using TContext = std::shared_ptr<SSL_CTX>;

TContext BuildContext(const TTrustSources& Sources)
{
  TContext context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) Fail(kStepHandshake, LibraryReason("could not set up TLS"));
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    Fail(kStepHandshake, LibraryReason("could not set up TLS"));
  // Servers that end a reply by closing without close_notify are common; framing catches truncation.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (Sources.UseDirs) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (!lookup || X509_LOOKUP_add_dir(lookup, Sources.Dirs.c_str(), X509_FILETYPE_PEM) != 1)
      Fail(kStepHandshake, LibraryReason("could not read the trusted authorities"));
  }
  // A missing bundle only means fewer trusted authorities, as with OpenSSL's defaults.
  if (Sources.UseFile) X509_STORE_load_file(store, Sources.File.c_str());
  ERR_clear_error();
  return context;
}

std::mutex ContextLock;
TContext CachedContext;
std::string CachedFingerprint;

TContext AcquireContext()
{
  const TTrustSources sources = FindTrustSources();
  std::lock_guard lock(ContextLock);
  if (!CachedContext || CachedFingerprint != sources.Fingerprint) {
    CachedContext = BuildContext(sources);
    CachedFingerprint = sources.Fingerprint;
  }
  return CachedContext;
}

// Waits for Events on Fd, at most the wait limit and never past Deadline; Step names what waits.
void WaitFor(int Fd, short Events, Clock::time_point Deadline, std::chrono::milliseconds Limit, const char* Step)
{
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
    const auto wait = std::min(left, Limit);
    if (left.count() <= 0) Fail(Step, kNoReplyInTime);
    pollfd entry{Fd, Events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(wait.count(), INT_MAX)));
    if (ready > 0) return;
    // Whichever limit was the nearer one ran out.
    if (ready == 0) Fail(Step, left <= Limit ? std::string(kNoReplyInTime) : NoReplyWithin(Limit));
    if (errno != EINTR) Fail(Step, SystemReason(errno));
  }
}

// Empty once the connection started on Fd stands, else why it does not.
std::string AwaitConnection(int Fd, Clock::time_point Deadline)
{
  // Connecting has no wait limit of its own: the system's, within the exchange's time.
  pollfd entry{Fd, POLLOUT, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
    if (left.count() <= 0) return kNoReplyInTime;
    const int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) return SystemReason(errno);
    if (ready <= 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return SystemReason(errno);
    return error == 0 ? std::string() : SystemReason(error);
  }
}

int ConnectIPv4(const std::string& Host, uint16_t Port, Clock::time_point Deadline)
{
  // Resolving counts against the exchange's time too.
  const THostAddresses found = ResolveIPv4(Host, Deadline);
  if (found.Addresses.empty()) Fail(kStepResolving, found.Failure);
  std::string failure;
  for (const TIPv4Address& ip : found.Addresses) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    std::memcpy(&address.sin_addr, ip.data(), ip.size());
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      failure = SystemReason(errno);
      continue;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      failure.clear();
    else
      failure = errno == EINPROGRESS ? AwaitConnection(fd, Deadline) : SystemReason(errno);
    if (failure.empty()) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
  }
  // The last address's reason stands for all.
  Fail(kStepConnecting, failure);
}

bool IsIpLiteral(const std::string& Host)
{
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, Host.c_str(), address) == 1 || inet_pton(AF_INET6, Host.c_str(), address) == 1;
}
}  // namespace

struct TTlsStream::TImpl {
  TContext Context;
  int Fd = -1;
  SSL* Ssl = nullptr;
  Clock::time_point Deadline;
  std::chrono::milliseconds Limit{0};
  const char* Step = kStepHandshake;  // what a failure names

  ~TImpl()
  {
    if (Ssl) {
      TSigPipeGuard guard;
      SSL_shutdown(Ssl);  // one try at close_notify; the socket closes anyway
      SSL_free(Ssl);
      ERR_clear_error();
    }
    if (Fd >= 0) close(Fd);
  }

  // Waits as the last TLS call asks, or fails with its reason; Error is errno right after the call.
  void WaitAfter(int Result, int Error)
  {
    switch (SSL_get_error(Ssl, Result)) {
      case SSL_ERROR_WANT_READ:
        return WaitFor(Fd, POLLIN, Deadline, Limit, Step);
      case SSL_ERROR_WANT_WRITE:
        return WaitFor(Fd, POLLOUT, Deadline, Limit, Step);
      case SSL_ERROR_ZERO_RETURN:
        Fail(Step, kPeerClosed);
      case SSL_ERROR_SYSCALL:
        if (ERR_peek_last_error() == 0) Fail(Step, Error != 0 ? SystemReason(Error) : kPeerClosed);
        FailWithLibraryReason();
      default:
        FailWithLibraryReason();
    }
  }

  // OpenSSL's reason, with the certificate check's verdict when that is what failed.
  [[noreturn]] void FailWithLibraryReason() const
  {
    std::string reason = LibraryReason("TLS failure");
    const long verdict = SSL_get_verify_result(Ssl);
    if (verdict == X509_V_OK) Fail(Step, reason);
    reason += " (" + std::string(X509_verify_cert_error_string(verdict)) + ")";
    Fail(Step, reason, TExchangeFailure::Certificate);
  }
};

TTlsStream::TTlsStream(const std::string& Host, uint16_t Port, Clock::time_point Deadline)
    : Impl_(std::make_unique<TImpl>())
{
  TImpl& impl = *Impl_;
  impl.Deadline = Deadline;
  impl.Limit = TlsWaitLimit();
  impl.Context = AcquireContext();
  impl.Fd = ConnectIPv4(Host, Port, Deadline);
  impl.Ssl = SSL_new(impl.Context.get());
  if (!impl.Ssl || SSL_set_fd(impl.Ssl, impl.Fd) != 1) Fail(kStepHandshake, LibraryReason("TLS failure"));
  if (IsIpLiteral(Host)) {
    // An address is checked against the certificate's IP entries and sent without SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl.Ssl), Host.c_str()) != 1)
      Fail(kStepHandshake, LibraryReason("TLS failure"));
  } else {
    // "w*.example.org" names no host of ours: only a whole leftmost label may be a wildcard.
    SSL_set_hostflags(impl.Ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(impl.Ssl, Host.c_str()) != 1 || SSL_set1_host(impl.Ssl, Host.c_str()) != 1)
      Fail(kStepHandshake, LibraryReason("TLS failure"));
  }
  TSigPipeGuard guard;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(impl.Ssl);
    const int error = errno;
    if (result == 1) break;
    impl.WaitAfter(result, error);
  }
}

TTlsStream::~TTlsStream() = default;

void TTlsStream::Write(std::string_view Data)
{
  TImpl& impl = *Impl_;
  impl.Step = kStepSending;
  if (Data.size() > INT_MAX) Fail(kStepSending, "request too large");
  TSigPipeGuard guard;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    // A retry must repeat the same call; without partial writes it sends all at once.
    const int result = SSL_write(impl.Ssl, Data.data(), static_cast<int>(Data.size()));
    const int error = errno;
    if (result > 0) return;
    impl.WaitAfter(result, error);
  }
}

size_t TTlsStream::ReadSome(char* Buffer, size_t Size)
{
  TImpl& impl = *Impl_;
  impl.Step = kStepReading;
  const int want = static_cast<int>(std::min<size_t>(Size, INT_MAX));
  TSigPipeGuard guard;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_read(impl.Ssl, Buffer, want);
    const int error = errno;
    if (result > 0) return static_cast<size_t>(result);
    if (SSL_get_error(impl.Ssl, result) == SSL_ERROR_ZERO_RETURN) return 0;
    impl.WaitAfter(result, error);
  }
}

std::chrono::milliseconds TlsWaitLimit() { return std::chrono::milliseconds(WaitLimitMs.load()); }

void SetTlsWaitLimitForTests(std::chrono::milliseconds Limit) { WaitLimitMs.store(Limit.count()); }

std::chrono::milliseconds ExchangeTimeLimit() { return std::chrono::milliseconds(ExchangeLimitMs.load()); }

void SetExchangeTimeLimitForTests(std::chrono::milliseconds Limit) { ExchangeLimitMs.store(Limit.count()); }

void ResetTlsContextForTests()
{
  std::lock_guard lock(ContextLock);
  CachedContext.reset();
  CachedFingerprint.clear();
}
