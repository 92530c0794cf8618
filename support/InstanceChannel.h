#pragma once
// A second start asks the running instance to open its settings window or to
// update now. The request travels over a datagram socket beside the instance
// guard, readable and writable by the same user only: "show" or "force-update",
// then optionally one space and the launcher's activation token. The instance
// answers "taken" to a sender that has an address.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kInstanceChannelName[] = "TavikDNSUpdater.socket";

enum class TInstanceRequestKind { Show, ForceUpdate };

struct TInstanceRequest {
  TInstanceRequestKind Kind = TInstanceRequestKind::Show;
  // The launcher's startup id (X11) or activation token (Wayland) that lets the window come forward.
  std::string ActivationToken;
  friend bool operator==(const TInstanceRequest&, const TInstanceRequest&) = default;
};

// Tokens longer than this, empty or not printable ASCII are dropped; the request stays.
inline constexpr size_t kMaxActivationToken = 256;

// The request's datagram, and back; nullopt for anything that is no request.
std::string InstanceRequestText(const TInstanceRequest& Request);
std::optional<TInstanceRequest> ParseInstanceRequest(std::string_view Datagram);

// The running instance's end of the channel: bound once the guard is held,
// non-blocking, closed when the process ends.
class TInstanceChannel {
 public:
  TInstanceChannel() = default;
  ~TInstanceChannel();
  TInstanceChannel(const TInstanceChannel&) = delete;
  TInstanceChannel& operator=(const TInstanceChannel&) = delete;

  // Replaces the socket a crashed instance left at the path; false when the
  // socket cannot be made (the program then runs without it).
  bool Open(const char* Name);
  int Descriptor() const { return Fd_; }
  // Reads every queued datagram without waiting; gives the requests that came
  // from a process of this user, in order. Anything else is dropped.
  std::vector<TInstanceRequest> TakeRequests();

 private:
  int Fd_ = -1;
  std::string Path_;
};

// Hands the request to the running instance. Never waits: false when nobody
// listens, the socket is not this user's, or the queue is full.
bool SendInstanceRequest(const char* Name, const TInstanceRequest& Request);

// Hands the request over from an address of its own and waits at most Wait for the
// running instance's word that it took it (TakeRequests answers every request whose
// sender has an address). Tries again while a starting instance has not bound the
// socket yet. False when none took it in time; an instance of an older version takes
// the request without a word.
bool SendInstanceRequestAndWait(const char* Name, const TInstanceRequest& Request, std::chrono::milliseconds Wait);
