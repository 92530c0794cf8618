/*
 * Runs a TLS server on a loopback port with certificates generated in memory. The first call of
 * TTestPki::Get makes two authorities and the server key pairs, which later calls share. The
 * constructor listens before it starts the thread, so a client may connect as soon as it returns.
 * Serve picks the certificate and takes one connection at a time; ServeConnection records the
 * request and plays the scripted behaviour. The destructor writes a byte to the wake pipe, which
 * ends every WaitForStop, then joins the thread. Lock_ guards the recorded requests, which the
 * test reads from its own thread.
 */
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "support/TempDir.h"
#include "update/TlsStream.h"

namespace {
template <typename T, void (*Free)(T*)>
struct TDeleter {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TDeleter<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TDeleter<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TDeleter<BIO, BIO_free_all>>;
using TCtx = std::unique_ptr<SSL_CTX, TDeleter<SSL_CTX, SSL_CTX_free>>;

void Check(bool Ok, const char* What)
{
  if (!Ok) throw std::runtime_error(std::string("test PKI: ") + What);
}

TKey NewKey()
{
  TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

void AddExtension(X509* Cert, X509* Issuer, int Nid, const char* Value)
{
  X509V3_CTX ctx;
  // There is no configuration database, so Value must be complete in itself. The context below
  // supplies the certificates that "hash" and "keyid" are worked out from.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, Issuer, Cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, Nid, Value);
  Check(extension != nullptr, "extension");
  // The certificate gets its own copy, appended at the end (-1), so ours is freed here.
  X509_add_ext(Cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for Key named CommonName, signed by IssuerKey (self-signed when Issuer is null).
TCert NewCertificate(EVP_PKEY* Key, const char* CommonName, X509* Issuer, EVP_PKEY* IssuerKey, const char* AltNames)
{
  TCert cert(X509_new());
  Check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive as a signed DER integer: a first byte of 0xFF
  // becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), Key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(CommonName), -1, -1,
                             0);
  // A self-signed certificate is its own issuer, so its subject must be filled in before the name
  // is copied from it.
  X509* issuer = Issuer ? Issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  // AltNames decides the kind: with names it is a server certificate, with null an authority.
  if (AltNames) {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), issuer, NID_subject_alt_name, AltNames);
  } else {
    AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  }
  // This copies the issuer's subject key identifier, and "always" fails without one, so Issuer
  // must come from the authority branch above.
  if (Issuer) AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  // The signature covers everything set so far, so it comes last. X509_sign returns the
  // signature's size, or 0 on failure.
  Check(X509_sign(cert.get(), IssuerKey, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string ToPem(X509* Cert)
{
  TBio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), Cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and go with it on return, hence the copy.
  return std::string(data, static_cast<size_t>(size));
}

std::string ToPem(EVP_PKEY* Key)
{
  TBio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), Key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

TTestKeyPair Issue(const char* CommonName, const char* AltNames, X509* Ca, EVP_PKEY* CaKey)
{
  TKey key = NewKey();
  TCert cert = NewCertificate(key.get(), CommonName, Ca, CaKey, AltNames);
  return {ToPem(cert.get()), ToPem(key.get())};
}

TTestPki MakePki()
{
  TTestPki pki;
  TKey caKey = NewKey();
  TCert ca = NewCertificate(caKey.get(), "Test Authority", nullptr, caKey.get(), nullptr);
  TKey otherCaKey = NewKey();
  TCert otherCa = NewCertificate(otherCaKey.get(), "Untrusted Authority", nullptr, otherCaKey.get(), nullptr);
  pki.CaPem = ToPem(ca.get());
  pki.Localhost = Issue("localhost", "DNS:localhost,IP:127.0.0.1", ca.get(), caKey.get());
  pki.OtherHost = Issue("other.invalid", "DNS:other.invalid", ca.get(), caKey.get());
  // Same names as Localhost but another issuer, so only the chain can make a client refuse it.
  pki.Untrusted = Issue("localhost", "DNS:localhost,IP:127.0.0.1", otherCa.get(), otherCaKey.get());
  pki.Wildcard = Issue("*.tavik.test", "DNS:*.tavik.test", ca.get(), caKey.get());
  pki.PartialWildcard = Issue("w*.tavik.test", "DNS:w*.tavik.test", ca.get(), caKey.get());
  // Static, because a plain local would delete the folder, and CaFile with it, on return.
  static TTempDir folder;
  pki.CaFile = folder.Path() / "test-ca.pem";
  std::ofstream(pki.CaFile, std::ios::binary) << pki.CaPem;
  return pki;
}

TCtx NewServerContext(const TTestKeyPair& Pair)
{
  TCtx ctx(SSL_CTX_new(TLS_server_method()));
  Check(ctx != nullptr, "server context");
  TBio certBio(BIO_new_mem_buf(Pair.CertificatePem.data(), static_cast<int>(Pair.CertificatePem.size())));
  TCert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  TBio keyBio(BIO_new_mem_buf(Pair.KeyPem.data(), static_cast<int>(Pair.KeyPem.size())));
  TKey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  Check(cert && key, "server key pair");
  // The context takes its own references, so the local certificate and key may be freed on return.
  Check(SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1, "server certificate");
  Check(SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1, "server key");
  return ctx;
}
}  // namespace

const TTestPki& TTestPki::Get()
{
  static const TTestPki pki = MakePki();
  return pki;
}

void TrustTestAuthority()
{
  // Get has written the file by now, and the variable is set before the reset so that the next
  // context is built with it in place.
  setenv("SSL_CERT_FILE", TTestPki::Get().CaFile.c_str(), 1);
  ResetTlsContextForTests();
}

TTlsTestServer::TTlsTestServer(std::string ReplyBytes, TTlsTestServerOptions Options)
    : Reply_(std::move(ReplyBytes)), Options_(Options)
{
  // A client that gives up mid-reply must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  Check(pipe2(WakePipe_, O_CLOEXEC) == 0, "pipe");
  ListenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(ListenFd_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname reads the choice back.
  address.sin_port = 0;
  Check(bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  Check(listen(ListenFd_, 16) == 0, "listen");
  socklen_t size = sizeof address;
  getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &size);
  Port_ = ntohs(address.sin_port);
  Thread_ = std::thread([this] { Serve(); });
}

TTlsTestServer::~TTlsTestServer()
{
  const char stop = 's';
  // Nobody reads this byte, so the pipe stays readable and later waits also see the stop, first in
  // ServeConnection and then in Serve.
  [[maybe_unused]] const auto written = write(WakePipe_[1], &stop, 1);
  // Join before closing, since the thread still polls these descriptors.
  Thread_.join();
  close(ListenFd_);
  close(WakePipe_[0]);
  close(WakePipe_[1]);
}

std::vector<std::string> TTlsTestServer::Requests() const
{
  std::lock_guard lock(Lock_);
  return Requests_;
}

bool TTlsTestServer::WaitForStop(int Fd, int TimeoutMs)
{
  pollfd entries[2] = {{WakePipe_[0], POLLIN, 0}, {Fd, POLLIN, 0}};
  // A signal can interrupt poll; the wait then starts again with the full timeout.
  while (poll(entries, 2, TimeoutMs) < 0) {
  }
  // A stop wins when both are ready. Passing the pipe itself as Fd leaves only a stop or the
  // timeout to end the wait.
  return entries[0].revents != 0;
}

void TTlsTestServer::Serve()
{
  const TTestPki& pki = TTestPki::Get();
  const TTestKeyPair* pair = &pki.Localhost;
  switch (Options_.Certificate) {
    case TServerCertificate::Localhost: break;
    case TServerCertificate::OtherHost: pair = &pki.OtherHost; break;
    case TServerCertificate::Untrusted: pair = &pki.Untrusted; break;
    case TServerCertificate::Wildcard: pair = &pki.Wildcard; break;
    case TServerCertificate::PartialWildcard: pair = &pki.PartialWildcard; break;
  }
  TCtx ctx = NewServerContext(*pair);
  if (Options_.MaxProtocolVersion != 0) {
    // Old protocols need the lowest security level; the client's refusal is what is tested.
    SSL_CTX_set_security_level(ctx.get(), 0);
    // Zero means the lowest version the library supports; a default minimum of TLS 1.2 would leave
    // nothing below a TLS 1.1 maximum.
    SSL_CTX_set_min_proto_version(ctx.get(), 0);
    Check(SSL_CTX_set_max_proto_version(ctx.get(), Options_.MaxProtocolVersion) == 1, "protocol version");
    Check(SSL_CTX_set_cipher_list(ctx.get(), "DEFAULT:@SECLEVEL=0") == 1, "cipher list");
  }
  for (;;) {
    if (WaitForStop(ListenFd_)) return;
    const int fd = accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeConnection(fd, ctx.get());
    close(fd);
  }
}

void TTlsTestServer::ServeConnection(int Fd, void* Context)
{
  if (Options_.Behaviour == TServerBehaviour::AcceptOnly) {
    // The connection stays open until the stop, so later clients wait in the listen queue.
    WaitForStop(WakePipe_[0]);
    return;
  }
  // A client that stalls must not hang the test.
  timeval limit{10, 0};
  setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(Context));
  SSL_set_fd(ssl, Fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    // The whole text is searched because the empty line may be split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 1024 * 1024) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    {
      std::lock_guard lock(Lock_);
      // Stored before the reply is sent, so a client that has its reply finds the request here. A
      // request cut short is stored too, a failed handshake is not.
      Requests_.push_back(request);
    }
    if (Options_.Behaviour == TServerBehaviour::SilentAfterRequest) {
      WaitForStop(WakePipe_[0]);
    } else {
      const size_t piece = Options_.Trickle.count() > 0 ? 1 : 16384;
      size_t sent = 0;
      while (sent < Reply_.size()) {
        // The pause comes before each byte, the first included: 100 bytes at 20 ms take about two
        // seconds, and a stop cuts that short.
        if (Options_.Trickle.count() > 0 && WaitForStop(WakePipe_[0], static_cast<int>(Options_.Trickle.count()))) break;
        const int wrote = SSL_write(ssl, Reply_.data() + sent, static_cast<int>(std::min(Reply_.size() - sent, piece)));
        if (wrote <= 0) break;
        sent += static_cast<size_t>(wrote);
      }
      // Without this the client sees the connection end with no close_notify, as in a truncated
      // reply.
      if (Options_.CloseNotify) SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // The error queue belongs to the thread, so leftovers would be seen while serving the next
  // connection.
  ERR_clear_error();
}

