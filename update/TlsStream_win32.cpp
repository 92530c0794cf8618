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
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "support/WinText.h"
#include "update/CertificateName.h"
#include "update/HostLookup.h"

namespace {
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> WaitLimitMs{kDefaultTlsWaitLimit.count()};
std::atomic<int64_t> ExchangeLimitMs{kDefaultExchangeTimeLimit.count()};

[[noreturn]] void Fail(const char* What) { throw EExchangeFailed(What); }

void StartWinsock()
{
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  if (!started) Fail("Could not load SSL library.");
}

// Waits until the socket can be read (or written), at most the wait limit and never past Deadline.
void WaitFor(SOCKET Socket, bool ForWrite, Clock::time_point Deadline, std::chrono::milliseconds Limit)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
  const auto wait = std::min(left, Limit);
  if (wait.count() <= 0) Fail("timed out");
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Socket, &set);
  timeval timeout{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
  const int ready = select(0, ForWrite ? nullptr : &set, ForWrite ? &set : nullptr, nullptr, &timeout);
  if (ready == 0) Fail("timed out");
  if (ready < 0) Fail("select failed");
}

SOCKET ConnectIPv4(const std::string& Host, uint16_t Port, Clock::time_point Deadline)
{
  // Resolving counts against the exchange's time too.
  const std::optional<std::vector<TIPv4Address>> found = LookupIPv4(Host, Deadline);
  if (!found) Fail("host name not resolved");
  for (const TIPv4Address& ip : *found) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    std::memcpy(&address.sin_addr, ip.data(), ip.size());
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
      // Connecting has no wait limit of its own: the system's, within the exchange's time.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
      if (left.count() > 0) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval timeout{static_cast<long>(left.count() / 1000), static_cast<long>(left.count() % 1000 * 1000)};
        if (select(0, nullptr, &writable, &failed, &timeout) > 0 && FD_ISSET(s, &writable)) {
          int error = 0;
          int size = sizeof error;
          connected = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
        }
      }
    }
    if (connected) {
      const BOOL one = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return s;
    }
    closesocket(s);
  }
  Fail("connection failed");
}

bool IsIpLiteral(const std::string& Host)
{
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
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                            extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &altNames, &size)) {
      for (DWORD i = 0; i < altNames->cAltEntry; ++i)
        if (altNames->rgAltEntry[i].dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
          names.emplace_back(altNames->rgAltEntry[i].pwszDNSName);
      LocalFree(altNames);
    }
    return names;
  }
  wchar_t commonName[256] = {};
  if (CertGetNameStringW(Certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), commonName,
                         256) > 1)
    names.emplace_back(commonName);
  return names;
}

// Releases a buffer that the security package allocated.
struct TContextBuffer {
  void* Data = nullptr;
  ~TContextBuffer()
  {
    if (Data) FreeContextBuffer(Data);
  }
};
}  // namespace

struct TTlsStream::TImpl {
  SOCKET Socket = INVALID_SOCKET;
  CredHandle Credentials{};
  bool HaveCredentials = false;
  CtxtHandle Context{};
  bool HaveContext = false;
  SecPkgContext_StreamSizes Sizes{};
  std::wstring Host;
  Clock::time_point Deadline;
  std::chrono::milliseconds Limit{0};
  std::vector<char> Incoming;  // received, not yet decrypted
  std::vector<char> Plain;     // decrypted, not yet handed out
  size_t PlainAt = 0;
  bool PeerClosed = false;

  ~TImpl()
  {
    if (HaveContext) DeleteSecurityContext(&Context);
    if (HaveCredentials) FreeCredentialsHandle(&Credentials);
    if (Socket != INVALID_SOCKET) closesocket(Socket);
  }

  void SendAll(const char* Data, size_t Size)
  {
    while (Size > 0) {
      const int sent = send(Socket, Data, static_cast<int>(std::min<size_t>(Size, INT_MAX)), 0);
      if (sent > 0) {
        Data += sent;
        Size -= static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        WaitFor(Socket, true, Deadline, Limit);
        continue;
      }
      Fail("send failed");
    }
  }

  // Appends what arrives to Incoming; false once the peer has closed.
  bool Receive()
  {
    char buffer[16 * 1024];
    for (;;) {
      const int got = recv(Socket, buffer, sizeof buffer, 0);
      if (got > 0) {
        Incoming.insert(Incoming.end(), buffer, buffer + got);
        return true;
      }
      if (got == 0) return false;
      if (WSAGetLastError() != WSAEWOULDBLOCK) Fail("receive failed");
      WaitFor(Socket, false, Deadline, Limit);
    }
  }

  // Runs the handshake (or a renegotiation) until the context is complete.
  void Handshake(bool Initial)
  {
    const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
    // An address is not a server name: no name goes out for it, the check below still compares.
    SEC_WCHAR* target = IsIpLiteral(Narrow(Host)) ? nullptr : const_cast<SEC_WCHAR*>(Host.c_str());
    bool first = Initial;
    // A renegotiation starts from what has arrived already, which may be nothing.
    bool needData = false;
    for (;;) {
      if (needData && !Receive()) Fail("closed during handshake");
      needData = false;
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
      if (first) HaveContext = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
      TContextBuffer token{outBuffers[0].pvBuffer};
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needData = true;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) Fail("TLS failure");
      if (outBuffers[0].cbBuffer > 0 && outBuffers[0].pvBuffer)
        SendAll(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
      if (first) {
        // The client hello is out; the server's answer comes next.
        first = false;
        needData = true;
        continue;
      }
      // What the server sent beyond this handshake message stays for the next step.
      if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0)
        Incoming.erase(Incoming.begin(), Incoming.end() - inBuffers[1].cbBuffer);
      else
        Incoming.clear();
      if (status == SEC_E_OK) return;
      needData = Incoming.empty();
    }
  }

  // The chain against the system's trusted authorities, the name against the host.
  void VerifyServer()
  {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK || !certificate)
      Fail("no certificate");
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> held(certificate,
                                                                                    CertFreeCertificateContext);
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                                 &chain) ||
        !chain)
      Fail("no chain");
    std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> heldChain(
        chain, CertFreeCertificateChain);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(Host.c_str());
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS policyStatus{};
    policyStatus.cbSize = sizeof policyStatus;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus) ||
        policyStatus.dwError != 0)
      Fail("certificate not trusted");
    // The system's name check may accept partial-label wildcards ("w*.example.org"); ours does not.
    const std::string host = Narrow(Host);
    if (!IsIpLiteral(host)) {
      bool named = false;
      for (const std::wstring& name : CertificateDnsNames(certificate))
        named = named || CertificateNameMatches(Narrow(name), host);
      if (!named) Fail("certificate for another name");
    }
  }

  // Nothing older than TLS 1.2, whatever the system's settings let through.
  void CheckProtocol()
  {
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesW(&Context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK)
      Fail("TLS failure");
    if ((connection.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) Fail("protocol too old");
  }
};

TTlsStream::TTlsStream(const std::string& Host, uint16_t Port, Clock::time_point Deadline)
    : Impl_(std::make_unique<TImpl>())
{
  TImpl& impl = *Impl_;
  impl.Deadline = Deadline;
  impl.Limit = TlsWaitLimit();
  impl.Host = Widen(Host);
  StartWinsock();
  // The chain and the name are checked by hand after the handshake, the same way on every Windows.
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  // The newer structure lets the system use TLS 1.3 where it has it; only 1.2 and newer are allowed.
  TLS_PARAMETERS parameters{};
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
  if (status != SEC_E_OK) {
    // Windows before 10 version 1809 knows only the older structure, and no TLS 1.3.
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                       &older, nullptr, nullptr, &impl.Credentials, &expiry);
  }
  if (status != SEC_E_OK) Fail("Could not load SSL library.");
  impl.HaveCredentials = true;
  impl.Socket = ConnectIPv4(Host, Port, Deadline);
  impl.Handshake(true);
  impl.CheckProtocol();
  impl.VerifyServer();
  if (QueryContextAttributesW(&impl.Context, SECPKG_ATTR_STREAM_SIZES, &impl.Sizes) != SEC_E_OK)
    Fail("TLS failure");
}

TTlsStream::~TTlsStream() = default;

void TTlsStream::Write(std::string_view Data)
{
  TImpl& impl = *Impl_;
  const size_t maxChunk = impl.Sizes.cbMaximumMessage;
  while (!Data.empty()) {
    const size_t n = std::min(Data.size(), maxChunk);
    std::vector<char> record(impl.Sizes.cbHeader + n + impl.Sizes.cbTrailer);
    std::copy(Data.begin(), Data.begin() + static_cast<ptrdiff_t>(n), record.begin() + impl.Sizes.cbHeader);
    SecBuffer buffers[4] = {
        {impl.Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + impl.Sizes.cbHeader},
        {impl.Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + impl.Sizes.cbHeader + n},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    if (EncryptMessage(&impl.Context, 0, &message, 0) != SEC_E_OK) Fail("TLS failure");
    impl.SendAll(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    Data.remove_prefix(n);
  }
}

size_t TTlsStream::ReadSome(char* Buffer, size_t Size)
{
  TImpl& impl = *Impl_;
  for (;;) {
    if (impl.PlainAt < impl.Plain.size()) {
      const size_t n = std::min(Size, impl.Plain.size() - impl.PlainAt);
      std::copy_n(impl.Plain.data() + impl.PlainAt, n, Buffer);
      impl.PlainAt += n;
      return n;
    }
    if (impl.PeerClosed) return 0;
    impl.Plain.clear();
    impl.PlainAt = 0;
    if (impl.Incoming.empty()) {
      // A close without close_notify ends the reply too; the HTTP framing catches truncation.
      if (!impl.Receive()) return 0;
    }
    SecBuffer buffers[4] = {{static_cast<unsigned long>(impl.Incoming.size()), SECBUFFER_DATA, impl.Incoming.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&impl.Context, &message, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!impl.Receive()) return 0;
      continue;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
      impl.PeerClosed = true;
      return 0;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) Fail("TLS failure");
    std::vector<char> extra;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
        const char* p = static_cast<const char*>(b.pvBuffer);
        impl.Plain.insert(impl.Plain.end(), p, p + b.cbBuffer);
      } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
        const char* p = static_cast<const char*>(b.pvBuffer);
        extra.assign(p, p + b.cbBuffer);
      }
    }
    impl.Incoming = std::move(extra);
    // TLS 1.3 tickets and key updates come this way: let the package take them.
    if (status == SEC_I_RENEGOTIATE) {
      impl.Handshake(false);
      // A renegotiation may bring another certificate: it must pass the same checks.
      impl.CheckProtocol();
      impl.VerifyServer();
    }
  }
}

std::chrono::milliseconds TlsWaitLimit() { return std::chrono::milliseconds(WaitLimitMs.load()); }

void SetTlsWaitLimitForTests(std::chrono::milliseconds Limit) { WaitLimitMs.store(Limit.count()); }

std::chrono::milliseconds ExchangeTimeLimit() { return std::chrono::milliseconds(ExchangeLimitMs.load()); }

void SetExchangeTimeLimitForTests(std::chrono::milliseconds Limit) { ExchangeLimitMs.store(Limit.count()); }

// Schannel keeps no context of ours between connections.
void ResetTlsContextForTests() {}
