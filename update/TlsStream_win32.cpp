// The client TLS connection on Windows, through Schannel with the system's trusted authorities.
#include "update/TlsStream.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#define SECURITY_WIN32
// The newer credentials structure, SCH_CREDENTIALS.
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/WinText.h"
#include "update/CertificateName.h"
#include "update/HostLookup.h"

namespace {
using Clock = std::chrono::steady_clock;

// The limits are atomics holding plain millisecond counts, so a test can change one while another
// thread reads it. A stream copies the wait limit when it is constructed, so a change reaches
// later connections only.
std::atomic<int64_t> WaitLimitMs{kDefaultTlsWaitLimit.count()};
// Offered through ExchangeTimeLimit() alone: the stream itself never reads it and works from the
// Deadline it is given.
std::atomic<int64_t> ExchangeLimitMs{kDefaultExchangeTimeLimit.count()};

// Kind stays Other unless the failure comes through FailCertificate, so callers can tell a
// rejected certificate from a network or protocol failure.
[[noreturn]] void Fail(const char* Step, const std::string& Reason, TExchangeFailure Kind = TExchangeFailure::Other)
{
  throw EExchangeFailed(Step, Reason, Kind);
}

// The system's own English words for Code, on one line; empty when it has none in plain ASCII.
std::string SystemWords(DWORD Code)
{
  wchar_t text[512];
  // IGNORE_INSERTS is needed because no insert arguments are passed, and MAX_WIDTH_MASK drops the
  // message's own line breaks.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  DWORD n = FormatMessageW(flags, nullptr, Code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
  // English may not be installed; language 0 lets the system fall back through its own language
  // order, which is why the ASCII test below is needed.
  if (n == 0) n = FormatMessageW(flags, nullptr, Code, 0, text, 512, nullptr);
  std::string words;
  for (DWORD i = 0; i < n; ++i) {
    // A localized message may be in any script; the log line stays ASCII.
    if (text[i] < 0x20 || text[i] > 0x7E) return {};
    words += static_cast<char>(text[i]);
  }
  return AsReason(words);
}

std::string HexCode(DWORD Code)
{
  char text[16];
  // Eight digits with leading zeros: code 5 gives "0x00000005", ten characters and the terminator,
  // which fits the 16 bytes.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(Code));
  return text;
}

// Winsock's errors in the words other systems use for them, so that both programs log alike.
std::string SocketReason(int Error)
{
  // Only errors listed here get fixed words; for others SocketReason asks the system, and as a
  // last resort gives the number.
  static constexpr struct {
    int Code;
    const char* Words;
  } kWords[] = {
      {WSAECONNREFUSED, "connection refused"},
      {WSAECONNRESET, "connection reset by peer"},
      {WSAECONNABORTED, "software caused connection abort"},
      {WSAETIMEDOUT, "connection timed out"},
      {WSAENETUNREACH, "network is unreachable"},
      {WSAEHOSTUNREACH, "no route to host"},
      {WSAENETDOWN, "network is down"},
      {WSAENETRESET, "network dropped connection on reset"},
      {WSAEADDRNOTAVAIL, "cannot assign requested address"},
      {WSAEACCES, "permission denied"},
      {WSAENOBUFS, "no buffer space available"},
      {WSAEMFILE, "too many open files"},
      {WSAENOTCONN, "transport endpoint is not connected"},
      {WSAESHUTDOWN, "cannot send after transport endpoint shutdown"},
  };
  for (const auto& w : kWords)
    if (w.Code == Error) return w.Words;
  const std::string words = SystemWords(static_cast<DWORD>(Error));
  // An error that the system cannot describe in ASCII still leaves its decimal number, such as
  // "error 10047".
  return words.empty() ? "error " + std::to_string(Error) : words;
}

// Schannel's and the chain check's codes in short words, with the code's name to look it up by.
std::string StatusReason(SECURITY_STATUS Status)
{
  // The words carry the symbolic name because these texts replace the hex code: a listed status is
  // logged without its number.
  static constexpr struct {
    SECURITY_STATUS Code;
    const char* Words;
  } kWords[] = {
      {SEC_E_ILLEGAL_MESSAGE, "unexpected or badly formatted message, SEC_E_ILLEGAL_MESSAGE"},
      {SEC_E_ALGORITHM_MISMATCH, "no protocol or cipher in common, SEC_E_ALGORITHM_MISMATCH"},
      {SEC_E_UNSUPPORTED_FUNCTION, "protocol not supported, SEC_E_UNSUPPORTED_FUNCTION"},
      {SEC_E_INTERNAL_ERROR, "internal error of the security package, SEC_E_INTERNAL_ERROR"},
      {SEC_E_INVALID_TOKEN, "invalid handshake message, SEC_E_INVALID_TOKEN"},
      {SEC_E_MESSAGE_ALTERED, "message altered, SEC_E_MESSAGE_ALTERED"},
      {SEC_E_DECRYPT_FAILURE, "data could not be decrypted, SEC_E_DECRYPT_FAILURE"},
      {SEC_E_INSUFFICIENT_MEMORY, "not enough memory, SEC_E_INSUFFICIENT_MEMORY"},
      {SEC_E_NO_CREDENTIALS, "no credentials, SEC_E_NO_CREDENTIALS"},
      {SEC_E_SECPKG_NOT_FOUND, "security package not found, SEC_E_SECPKG_NOT_FOUND"},
      {SEC_E_CONTEXT_EXPIRED, "connection context expired, SEC_E_CONTEXT_EXPIRED"},
      {SEC_E_UNTRUSTED_ROOT, "untrusted root, SEC_E_UNTRUSTED_ROOT"},
      {SEC_E_CERT_EXPIRED, "certificate has expired, SEC_E_CERT_EXPIRED"},
      {SEC_E_WRONG_PRINCIPAL, "hostname mismatch, SEC_E_WRONG_PRINCIPAL"},
      {CERT_E_UNTRUSTEDROOT, "self-signed or untrusted root, CERT_E_UNTRUSTEDROOT"},
      {CERT_E_CHAINING, "no chain to a trusted authority, CERT_E_CHAINING"},
      {CERT_E_UNTRUSTEDTESTROOT, "untrusted test root, CERT_E_UNTRUSTEDTESTROOT"},
      {CERT_E_EXPIRED, "certificate has expired or is not yet valid, CERT_E_EXPIRED"},
      {CERT_E_VALIDITYPERIODNESTING, "validity periods do not nest, CERT_E_VALIDITYPERIODNESTING"},
      {CERT_E_CN_NO_MATCH, "hostname mismatch, CERT_E_CN_NO_MATCH"},
      {CERT_E_WRONG_USAGE, "unsupported certificate purpose, CERT_E_WRONG_USAGE"},
      {CERT_E_PURPOSE, "unsupported certificate purpose, CERT_E_PURPOSE"},
      {CERT_E_REVOKED, "certificate revoked, CERT_E_REVOKED"},
      {CERT_E_REVOCATION_FAILURE, "revocation could not be checked, CERT_E_REVOCATION_FAILURE"},
      {CERT_E_ROLE, "certificate used in a role it may not take, CERT_E_ROLE"},
      {CERT_E_PATHLENCONST, "path length constraint exceeded, CERT_E_PATHLENCONST"},
      {CERT_E_CRITICAL, "unknown critical extension, CERT_E_CRITICAL"},
      {CERT_E_INVALID_NAME, "name constraint violated, CERT_E_INVALID_NAME"},
      {CERT_E_INVALID_POLICY, "invalid certificate policy, CERT_E_INVALID_POLICY"},
      {TRUST_E_CERT_SIGNATURE, "certificate signature failure, TRUST_E_CERT_SIGNATURE"},
      {TRUST_E_BASIC_CONSTRAINTS, "invalid basic constraints, TRUST_E_BASIC_CONSTRAINTS"},
      {CRYPT_E_REVOKED, "certificate revoked, CRYPT_E_REVOKED"},
      {CRYPT_E_REVOCATION_OFFLINE, "revocation server offline, CRYPT_E_REVOCATION_OFFLINE"},
      {CRYPT_E_NO_REVOCATION_CHECK, "revocation could not be checked, CRYPT_E_NO_REVOCATION_CHECK"},
  };
  for (const auto& w : kWords)
    if (w.Code == Status) return w.Words;
  // SECURITY_STATUS is signed; as a DWORD it suits both the message lookup and the eight-digit hex
  // form.
  const auto code = static_cast<DWORD>(Status);
  const std::string words = SystemWords(code);
  return words.empty() ? "error " + HexCode(code) : words + ", " + HexCode(code);
}

// Waits until the socket can be read (or written), at most the wait limit and never past Deadline.
void WaitFor(SOCKET Socket, bool ForWrite, Clock::time_point Deadline, std::chrono::milliseconds Limit,
             const char* Step)
{
  // The cast drops fractions, so less than one millisecond left counts as none and fails below
  // instead of polling with a zero timeout.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
  // Limit starts afresh with each wait while Deadline stays fixed, so a peer that sends a little
  // at a time can outlast Limit but not Deadline.
  const auto wait = std::min(left, Limit);
  if (wait.count() <= 0) Fail(Step, kNoReplyInTime);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Socket, &set);
  // select takes seconds and microseconds apart: 1500 ms becomes 1 s and 500000 µs.
  timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
  // Winsock ignores the first argument. The socket goes into just one of the two sets, and a
  // return above 0 only means that the caller should try its send or recv again.
  const int ready = select(0, ForWrite ? nullptr : &set, ForWrite ? &set : nullptr, nullptr, &timeout);
  // Whichever limit was the nearer one ran out.
  if (ready == 0) Fail(Step, left <= Limit ? std::string(kNoReplyInTime) : NoReplyWithin(Limit));
  if (ready < 0) Fail(Step, SocketReason(WSAGetLastError()));
}

void StartWinsock()
{
  // Winsock is started once per process, whichever thread comes first. The result is kept, so
  // after a failed start later connections fail with the same reason without another try.
  static std::once_flag once;
  static int failure = 0;
  std::call_once(once, [] {
    WSADATA data;
    // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before Winsock
    // has started.
    failure = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (failure != 0) Fail(kStepConnecting, SocketReason(failure));
}

// Empty once the connection started on Socket stands, else why it does not.
std::string AwaitConnection(SOCKET Socket, Clock::time_point Deadline)
{
  // Connecting has no wait limit of its own: the system's, within the exchange's time.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
  // With several addresses the deadline may already have passed on an earlier one; the next then
  // gets this answer without a wait.
  if (left.count() <= 0) return kNoReplyInTime;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(Socket, &writable);
  FD_SET(Socket, &failed);
  timeval timeout{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000 * 1000)};
  // select leaves in each set only the sockets that are ready, so the sets can be tested
  // afterwards to see which event came.
  const int ready = select(0, nullptr, &writable, &failed, &timeout);
  if (ready == 0) return kNoReplyInTime;
  if (ready < 0) return SocketReason(WSAGetLastError());
  // SO_ERROR is read whichever set fired, because it gives the real cause, such as a refusal,
  // where select tells only that something happened.
  int error = 0;
  int size = sizeof error;
  if (getsockopt(Socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
    return SocketReason(WSAGetLastError());
  if (error != 0) return SocketReason(error);
  // Windows reports a failed connection in the exception set, with its error under SO_ERROR.
  return FD_ISSET(Socket, &writable) ? std::string() : std::string("connection not established");
}

// Tries the addresses in the order found and returns the first socket that connects, still
// non-blocking and now owned by the caller. All attempts share one Deadline, so an address that
// never answers uses up the time of those after it.
SOCKET ConnectIPv4(const std::string& Host, uint16_t Port, Clock::time_point Deadline)
{
  // Resolving counts against the exchange's time too.
  const THostAddresses found = ResolveIPv4(Host, Deadline);
  // Without this check an empty list would skip the loop and be reported as a connecting failure
  // with no reason.
  if (found.Addresses.empty()) Fail(kStepResolving, found.Failure);
  std::string failure;
  for (const TIPv4Address& ip : found.Addresses) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    // The address bytes are copied as they are, in network order; only the port has to be
    // converted.
    std::memcpy(&address.sin_addr, ip.data(), ip.size());
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Nothing to close here, so the next address is tried with this reason kept in case it is the
    // last.
    if (s == INVALID_SOCKET) {
      failure = SocketReason(WSAGetLastError());
      continue;
    }
    // Must come before connect: a blocking connect would wait as long as the system likes, and
    // SendAll and Receive also count on WSAEWOULDBLOCK to apply the time limits.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      failure.clear();
    else if (const int error = WSAGetLastError(); error == WSAEWOULDBLOCK)
      failure = AwaitConnection(s, Deadline);
    else
      failure = SocketReason(error);
    // An empty failure means success here, which is why the branch for an immediate connection
    // clears the reason left by an earlier address.
    if (failure.empty()) {
      const BOOL one = TRUE;
      // Small writes go out without waiting to be merged with later ones. The result is ignored,
      // since the connection works without the option.
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return s;
    }
    closesocket(s);
  }
  // The last address's reason stands for all.
  Fail(kStepConnecting, failure);
}

bool IsIpLiteral(const std::string& Host)
{
  // Sixteen bytes hold the larger of the two results, an IPv6 address.
  unsigned char address[16];
  return inet_pton(AF_INET, Host.c_str(), address) == 1 || inet_pton(AF_INET6, Host.c_str(), address) == 1;
}

// The certificate's DNS names: its subject alternative names, or its common name when it has none.
std::vector<std::wstring> CertificateDnsNames(PCCERT_CONTEXT Certificate)
{
  std::vector<std::wstring> names;
  const CERT_INFO* info = Certificate->pCertInfo;
  if (const PCERT_EXTENSION extension =
          CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension)) {
    CERT_ALT_NAME_INFO* altNames = nullptr;
    DWORD size = 0;
    // With the ALLOC flag the decoder allocates the whole structure as one block, freed by
    // LocalFree below; the names are copied into wstrings before that.
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                            extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &altNames, &size)) {
      for (DWORD i = 0; i < altNames->cAltEntry; ++i)
        if (altNames->rgAltEntry[i].dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
          names.emplace_back(altNames->rgAltEntry[i].pwszDNSName);
      LocalFree(altNames);
    }
    // Once the extension is present the common name is not consulted, even if the extension holds
    // no DNS entry or cannot be decoded. The list is then empty and the host matches nothing.
    return names;
  }
  wchar_t commonName[256] = {};
  // The returned length includes the terminating null, so 1 means an empty name, which is not
  // added.
  if (CertGetNameStringW(Certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), commonName,
                         256) > 1)
    names.emplace_back(commonName);
  return names;
}

// The reason when the server's certificate does not pass: the words other systems use, then why.
std::string CertificateFailure(const std::string& Why) { return "certificate verify failed (" + Why + ")"; }

[[noreturn]] void FailCertificate(const char* Step, const std::string& Why)
{
  Fail(Step, CertificateFailure(Why), TExchangeFailure::Certificate);
}

// Releases a buffer that the security package allocated.
struct TContextBuffer {
  void* Data = nullptr;
  // Runs on every way out of the scope, so a handshake token is freed even when sending it throws.
  ~TContextBuffer()
  {
    if (Data) FreeContextBuffer(Data);
  }
};
}  // namespace

// The state of one connection. Encrypted bytes go from the socket into Incoming, and
// DecryptMessage turns them into Plain, from which ReadSome serves its callers; Handshake eats
// from the same Incoming, so bytes that arrive behind a handshake message are not lost. The waits
// take Deadline, Limit and Step from here, so these must be set before the first call. The
// stream's constructor may throw at any stage, and the destructor then releases just what had been
// obtained.
struct TTlsStream::TImpl {
  SOCKET Socket = INVALID_SOCKET;
  CredHandle Credentials{};
  // The two flags tell the destructor which handles are real; a zeroed handle must not be passed
  // to the release functions.
  bool HaveCredentials = false;
  CtxtHandle Context{};
  bool HaveContext = false;
  // Filled at the end of the stream's constructor; Write lays out its records by these sizes.
  SecPkgContext_StreamSizes Sizes{};
  std::wstring Host;
  Clock::time_point Deadline;
  std::chrono::milliseconds Limit{0};
  // Write and ReadSome change this on entry, so a renegotiation that fails during a read is
  // reported as a reading failure.
  const char* Step = kStepHandshake;  // what a failure names
  std::vector<char> Incoming;  // received, not yet decrypted
  std::vector<char> Plain;     // decrypted, not yet handed out
  // Index of the next byte of Plain to hand out; once it equals Plain's size, everything has been
  // delivered.
  size_t PlainAt = 0;
  bool PeerClosed = false;

  ~TImpl()
  {
    // The context was made from the credentials, so it is released before them.
    if (HaveContext) DeleteSecurityContext(&Context);
    if (HaveCredentials) FreeCredentialsHandle(&Credentials);
    if (Socket != INVALID_SOCKET) closesocket(Socket);
  }

  // Returns only when every byte has been taken by the socket. A partial send moves Data forward:
  // if 600 of 1000 bytes are accepted, the next round offers the remaining 400.
  void SendAll(const char* Data, size_t Size)
  {
    while (Size > 0) {
      // send takes an int length, so a larger block goes out in several rounds.
      const int sent = send(Socket, Data, static_cast<int>(std::min<size_t>(Size, INT_MAX)), 0);
      if (sent > 0) {
        Data += sent;
        Size -= static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        WaitFor(Socket, true, Deadline, Limit, Step);
        continue;
      }
      Fail(Step, sent == 0 ? std::string(kPeerClosed) : SocketReason(WSAGetLastError()));
    }
  }

  // Appends what arrives to Incoming; false once the peer has closed.
  bool Receive()
  {
    // One call adds at most 16384 bytes, and a full TLS record with its overhead is larger than
    // that. Callers therefore call again when the package reports an incomplete message.
    char buffer[16 * 1024];
    for (;;) {
      const int got = recv(Socket, buffer, sizeof buffer, 0);
      if (got > 0) {
        Incoming.insert(Incoming.end(), buffer, buffer + got);
        return true;
      }
      if (got == 0) return false;
      if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK) Fail(Step, SocketReason(error));
      WaitFor(Socket, false, Deadline, Limit, Step);
    }
  }

  // Runs the handshake (or a renegotiation) until the context is complete.
  void Handshake(bool Initial)
  {
    // With ALLOCATE_MEMORY the package allocates the output token itself, which is why each round
    // hands it to a TContextBuffer.
    const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
    // An address is not a server name: no name goes out for it, the check below still compares.
    SEC_WCHAR* target = IsIpLiteral(Narrow(Host)) ? nullptr : const_cast<SEC_WCHAR*>(Host.c_str());
    // The first call of a new connection passes no context and no input, and receives the new
    // context. A renegotiation starts with first false and goes on with the existing context.
    bool first = Initial;
    // A renegotiation starts from what has arrived already, which may be nothing.
    bool needData = false;
    for (;;) {
      if (needData && !Receive()) Fail(Step, kPeerClosed);
      needData = false;
      // The second, empty buffer is where the package reports surplus input as SECBUFFER_EXTRA.
      // Both are rebuilt each round, because the call rewrites them and Receive may move
      // Incoming's storage.
      SecBuffer inBuffers[2] = {
          {static_cast<unsigned long>(Incoming.size()), SECBUFFER_TOKEN, Incoming.data()},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
      SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc out{SECBUFFER_VERSION, 1, outBuffers};
      DWORD granted = 0;
      const SECURITY_STATUS status =
          InitializeSecurityContextW(&Credentials, first ? nullptr : &Context, target, wanted, 0, 0,
                                     first ? nullptr : &in, 0, first ? &Context : nullptr, &out, &granted, nullptr);
      // The context exists only if the first call succeeded; set before the status checks, so the
      // destructor frees it if anything below throws.
      if (first) HaveContext = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
      TContextBuffer token{outBuffers[0].pvBuffer};
      // Only part of a message has arrived. Incoming is left whole, and the next round offers the
      // same bytes with more behind them.
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needData = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) Fail(Step, StatusReason(status));
      // Sent before the test for completion, since the final successful call can also produce a
      // token that the server needs.
      if (outBuffers[0].cbBuffer > 0 && outBuffers[0].pvBuffer)
        SendAll(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
      if (first) {
        // The client hello is out; the server's answer comes next.
        first = false;
        // Skips the handling of surplus input below, as the first call had no input to leave over.
        needData = true;
        continue;
      }
      // What the server sent beyond this handshake message stays for the next step.
      if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
        Incoming.erase(Incoming.begin(), Incoming.end() - inBuffers[1].cbBuffer);
      else
        Incoming.clear();
      // Incoming may still hold bytes here; they stay for ReadSome, which decrypts them before it
      // receives more.
      if (status == SEC_E_OK) return;
      // If 500 bytes came in and 120 were surplus, those 120 are processed at once. Receiving
      // first could wait for data that the server has already sent in full.
      needData = Incoming.empty();
    }
  }

  // The chain against the system's trusted authorities, the name against the host.
  void VerifyServer()
  {
    // Runs after every handshake, in three steps: build the chain, let the system's SSL policy
    // judge it, then compare DNS names by this program's stricter rule. Any step that fails
    // throws.
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK || !certificate)
      Fail(Step, "the server sent no certificate");
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> held(certificate,
                                                                                    CertFreeCertificateContext);
    // A writable array, because the usage list takes non-const strings. It asks for a chain fit
    // for server authentication.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store holds the other certificates that the server sent, so
    // intermediates can be found there.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                 &chain) ||
        !chain)
      FailCertificate(Step, StatusReason(HRESULT_FROM_WIN32(GetLastError())));
    std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> heldChain(
        chain, CertFreeCertificateChain);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The host goes in even when it is an IP address. In that case this is the only name check,
    // since the comparison below is skipped.
    ssl.pwszServerName = const_cast<wchar_t*>(Host.c_str());
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus{};
    policyStatus.cbSize = sizeof policyStatus;
    // The call returns true whenever the check could be carried out; the verdict itself is in
    // dwError. Both must be tested, or a rejected chain would pass.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus) ||
        policyStatus.dwError != 0)
      FailCertificate(Step, policyStatus.dwError != 0 ? StatusReason(static_cast<SECURITY_STATUS>(policyStatus.dwError))
                                                      : StatusReason(HRESULT_FROM_WIN32(GetLastError())));
    // The system's name check may accept partial-label wildcards ("w*.example.org"); ours does not.
    const std::string host = Narrow(Host);
    if (!IsIpLiteral(host)) {
      // One matching name is enough; an empty list leaves this false and fails as a mismatch.
      bool named = false;
      for (const std::wstring& name : CertificateDnsNames(certificate))
        named = named || CertificateNameMatches(Narrow(name), host);
      if (!named) FailCertificate(Step, "hostname mismatch");
    }
  }

  // Nothing older than TLS 1.2, whatever the system's settings let through.
  void CheckProtocol()
  {
    // Asks which protocol was actually negotiated, so the result does not depend on which
    // credentials structure was accepted.
    SecPkgContext_ConnectionInfo connection{};
    if (const SECURITY_STATUS status = QueryContextAttributesW(&Context, SECPKG_ATTR_CONNECTION_INFO, &connection);
        status != SEC_E_OK)
      Fail(Step, StatusReason(status));
    if ((connection.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
      Fail(Step, "protocol older than TLS 1.2");
  }
};

// Sets up credentials, connects, shakes hands and verifies, in that order. The object exists only
// if all of it succeeded, so Write cannot send a request to a server that has not passed the
// checks.
TTlsStream::TTlsStream(const std::string& Host, uint16_t Port, Clock::time_point Deadline)
    : Impl_(std::make_unique<TImpl>())
{
  TImpl& impl = *Impl_;
  // Deadline and Limit come first, because every wait during the handshake reads them.
  impl.Deadline = Deadline;
  impl.Limit = TlsWaitLimit();
  impl.Host = Widen(Host);
  // Must precede ConnectIPv4, as socket calls fail until Winsock has started.
  StartWinsock();
  // The chain and the name are checked by hand after the handshake, the same way on every Windows.
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  // The newer structure lets the system use TLS 1.3 where it has it; only 1.2 and newer are allowed.
  TLS_PARAMETERS parameters{};
  // The field lists what is disabled, so the mask is inverted: every bit except the two client
  // versions is set.
  parameters.grbitDisabledProtocols = static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  SCH_CREDENTIALS credentials{};
  credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  credentials.dwFlags = flags;
  credentials.cTlsParameters = 1;
  credentials.pTlsParameters = &parameters;
  TimeStamp expiry;
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W),
                                                     SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr, nullptr,
                                                     &impl.Credentials, &expiry);
  // Any failure leads to the second try, not just an unknown structure; if that fails too, its
  // status is the one reported.
  if (status != SEC_E_OK) {
    // Windows before 10 version 1809 knows only the older structure, and no TLS 1.3.
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    // This structure lists what is enabled, the opposite of the field above, so the mask is not
    // inverted.
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       &older, nullptr, nullptr, &impl.Credentials, &expiry);
  }
  if (status != SEC_E_OK) Fail(kStepHandshake, StatusReason(status));
  // Set only after success and before connecting, so a failed connection still frees the
  // credentials.
  impl.HaveCredentials = true;
  impl.Socket = ConnectIPv4(Host, Port, Deadline);
  impl.Handshake(true);
  // Both checks must come before the constructor returns, because manual validation makes Schannel
  // accept whatever certificate the server presents.
  impl.CheckProtocol();
  impl.VerifyServer();
  // The sizes depend on the negotiated cipher, so they can be asked for only once the handshake is
  // complete.
  status = QueryContextAttributesW(&impl.Context, SECPKG_ATTR_STREAM_SIZES, &impl.Sizes);
  if (status != SEC_E_OK) Fail(kStepHandshake, StatusReason(status));
}

// Defined here, where TImpl is complete, because unique_ptr needs the full type to delete it.
TTlsStream::~TTlsStream() = default;

// Splits Data into records no larger than the package allows, then encrypts and sends each before
// the next. With a maximum of 16384, 40000 bytes go out as 16384, 16384 and 7232. Empty Data sends
// nothing.
void TTlsStream::Write(std::string_view Data)
{
  TImpl& impl = *Impl_;
  impl.Step = kStepSending;
  const size_t maxChunk = impl.Sizes.cbMaximumMessage;
  while (!Data.empty()) {
    const size_t n = std::min(Data.size(), maxChunk);
    // Header, data and trailer lie side by side in one block: EncryptMessage works in place, and
    // the result can be sent in a single run.
    std::vector<char> record(impl.Sizes.cbHeader + n + impl.Sizes.cbTrailer);
    std::copy(Data.begin(), Data.begin() + static_cast<ptrdiff_t>(n), record.begin() + impl.Sizes.cbHeader);
    SecBuffer buffers[4] = {
        {impl.Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + impl.Sizes.cbHeader},
        {impl.Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + impl.Sizes.cbHeader + n},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    if (const SECURITY_STATUS status = EncryptMessage(&impl.Context, 0, &message, 0); status != SEC_E_OK)
      Fail(kStepSending, StatusReason(status));
    // The lengths are read back after encryption, because the trailer may turn out shorter than
    // the space reserved for it.
    impl.SendAll(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    Data.remove_prefix(n);
  }
}

// Returns bytes already decrypted if there are any, else receives and decrypts until there are
// some. For a caller that asks for at least one byte, 0 means the end of the stream.
size_t TTlsStream::ReadSome(char* Buffer, size_t Size)
{
  TImpl& impl = *Impl_;
  impl.Step = kStepReading;
  for (;;) {
    if (impl.PlainAt < impl.Plain.size()) {
      // A record may hold more than the caller asked for: of 5000 bytes with a Size of 4096, the
      // first call returns 4096 and the next 904 without touching the socket.
      const size_t n = std::min(Size, impl.Plain.size() - impl.PlainAt);
      std::copy_n(impl.Plain.data() + impl.PlainAt, n, Buffer);
      impl.PlainAt += n;
      return n;
    }
    if (impl.PeerClosed) return 0;
    impl.Plain.clear();
    impl.PlainAt = 0;
    // Incoming may already hold a whole record left by the last round or by the handshake; waiting
    // for the socket first could then stall until the time limit.
    if (impl.Incoming.empty()) {
      // A close without close_notify ends the reply too; the HTTP framing catches truncation.
      if (!impl.Receive()) return 0;
    }
    // Decryption happens inside Incoming, and afterwards the buffers point into it. The three
    // empty ones give the package room to report header, data, trailer and surplus.
    SecBuffer buffers[4] = {{static_cast<unsigned long>(impl.Incoming.size()), SECBUFFER_DATA, impl.Incoming.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&impl.Context, &message, 0, nullptr);
    // The record is not complete yet: Incoming keeps its bytes, Receive adds more, and the next
    // round decrypts from the start of the record.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!impl.Receive()) return 0;
      continue;
    }
    // The peer sent close_notify. The flag makes later calls return 0 without reading the socket
    // again.
    if (status == SEC_I_CONTEXT_EXPIRED) {
      impl.PeerClosed = true;
      return 0;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) Fail(kStepReading, StatusReason(status));
    std::vector<char> extra;
    // The package decides which slot holds what, so the buffers are searched by type and not by
    // position.
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        const char* p = static_cast<const char*>(b.pvBuffer);
        impl.Plain.insert(impl.Plain.end(), p, p + b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
        const char* p = static_cast<const char*>(b.pvBuffer);
        // Copied out first, because the surplus lies inside Incoming, which is replaced below.
        extra.assign(p, p + b.cbBuffer);
      }
    }
    impl.Incoming = std::move(extra);
    // TLS 1.3 tickets and key updates come this way: let the package take them.
    if (status == SEC_I_RENEGOTIATE) {
      // Any surplus is now in Incoming, where the handshake looks for its input. Data decrypted
      // just before stays in Plain and is handed out only after the checks have passed.
      impl.Handshake(false);
      // A renegotiation may bring another certificate: it must pass the same checks.
      impl.CheckProtocol();
      impl.VerifyServer();
    }
  }
}

std::chrono::milliseconds TlsWaitLimit() { return std::chrono::milliseconds(WaitLimitMs.load()); }

// Streams that already exist keep the limit they were constructed with.
void SetTlsWaitLimitForTests(std::chrono::milliseconds Limit) { WaitLimitMs.store(Limit.count()); }

std::chrono::milliseconds ExchangeTimeLimit() { return std::chrono::milliseconds(ExchangeLimitMs.load()); }

void SetExchangeTimeLimitForTests(std::chrono::milliseconds Limit) { ExchangeLimitMs.store(Limit.count()); }

// Schannel keeps no context of ours between connections.
void ResetTlsContextForTests() {}
