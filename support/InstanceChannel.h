#pragma once
// A second start asks the running instance to open its settings window. The
// request travels over a datagram socket beside the instance guard, readable
// and writable by the same user only, and carries nothing but "show".
#include <string>

inline constexpr char kInstanceChannelName[] = "TavikDNSUpdater.socket";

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
  // Reads every queued datagram without waiting; counts the "show" requests
  // that came from a process of this user. Anything else is dropped.
  int TakeShowRequests();

 private:
  int Fd_ = -1;
  std::string Path_;
};

// Asks the running instance to show itself. Never waits: false when nobody
// listens, the socket is not this user's, or the queue is full.
bool SendShowRequest(const char* Name);
