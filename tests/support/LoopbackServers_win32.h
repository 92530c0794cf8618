#pragma once
// The HTTPS servers on 127.0.0.1 that scripts/test-windows starts
// (tests/support/tavik_testkit.py), seen from a Windows test.
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

struct TLoopbackServers {
  std::string StateDir;  // a Windows path
  int TrustedPort = 0;
  int UntrustedPort = 0;
  int SilentPort = 0;
  int Tls11Port = 0;     // offers nothing newer than TLS 1.1
  int WildcardPort = 0;  // certificate for *.tavik.test only
  int PartialWildcardPort = 0;  // certificate for w*.tavik.test only
  int HeldPort = 0;  // trusted; holds each reply until ReleaseHeldReplies
  int BusyPort = 0;  // trusted; answers every request with 503

  std::string ReadState(const char* Name) const
  {
    std::ifstream in(StateDir + "\\" + Name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // From now on the held server keeps each reply back, or gives it at once.
  void HoldReplies() const { DeleteFileA((StateDir + "\\release").c_str()); }
  void ReleaseHeldReplies() const { std::ofstream(StateDir + "\\release").put('\n'); }
  // The head of the last request a server received.
  std::string LastRequest() const { return ReadState("request"); }
  // How many requests so far carried this text in their request line.
  int RequestsWith(const std::string& Text) const
  {
    std::istringstream lines(ReadState("requests"));
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(Text) != std::string::npos;
    return count;
  }
};

// The servers, with their test CA trusted by the current user; nullopt when the script did not start them.
inline std::optional<TLoopbackServers> LoopbackServers()
{
  const char* dir = std::getenv("TAVIK_TLS_STATE");
  if (!dir || !*dir) return std::nullopt;
  TLoopbackServers servers;
  servers.StateDir = dir;
  std::istringstream ports(servers.ReadState("ports"));
  ports >> servers.TrustedPort >> servers.UntrustedPort >> servers.SilentPort >> servers.Tls11Port >>
      servers.WildcardPort >> servers.PartialWildcardPort >> servers.HeldPort >> servers.BusyPort;
  const std::string der = servers.ReadState("ca.der");
  if (servers.TrustedPort <= 0 || der.empty()) return std::nullopt;
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!root) return std::nullopt;
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                      reinterpret_cast<const BYTE*>(der.data()),
                                                      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                      nullptr);
  CertCloseStore(root, 0);
  if (!added) return std::nullopt;
  return servers;
}
