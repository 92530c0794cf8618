// The request channel on Linux: a datagram socket in the instance folder, taking requests from the same user only.
#include "support/InstanceChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/InstanceGuard.h"

namespace {

// The longest request with its token, and one byte more to see a longer one.
constexpr size_t kMaxDatagram = 32 + kMaxActivationToken + 1;
// A flood from another process of the user cannot hold the main thread.
constexpr int kMaxReadsPerCall = 64;
// The instance's word to a sender that waits: its request is in the queue.
constexpr std::string_view kTaken = "taken";
// How often a sender looks again for a socket a starting instance has not bound yet.
constexpr int kRetryMSecs = 50;

bool ChannelAddress(const char* Name, sockaddr_un& Address, std::string& Path)
{
  std::string folder;
  int error = 0;
  if (!InstanceFolder(folder, error)) return false;
  Path = folder + "/" + Name;
  if (Path.size() >= sizeof(Address.sun_path)) return false;
  Address = {};
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

// What the kernel says of a received datagram's sender: this user or not, and whether
// descriptors came along (closed here: none is part of a message of ours).
struct TSender {
  bool FromUser = false;
  bool Descriptors = false;
};

TSender SenderOf(msghdr& Message)
{
  TSender sender;
  for (cmsghdr* c = CMSG_FIRSTHDR(&Message); c; c = CMSG_NXTHDR(&Message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      sender.FromUser = credentials.uid == getuid();
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      sender.Descriptors = true;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t k = 0; k < count; ++k) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
        close(fd);
      }
    }
  }
  return sender;
}

enum class TSendState { Sent, NotYet, Never };

// One try to hand the datagram over from Fd: NotYet while a starting instance may still bind the socket.
TSendState TrySend(int Fd, const char* Name, const std::string& Text)
{
  sockaddr_un address{};
  std::string path;
  if (!ChannelAddress(Name, address, path)) return TSendState::Never;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? TSendState::NotYet : TSendState::Never;
  // Something else at the path, or another user's socket: no instance of ours listens there.
  if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return TSendState::Never;
  const ssize_t sent = sendto(Fd, Text.data(), Text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent == static_cast<ssize_t>(Text.size())) return TSendState::Sent;
  // Refused: a socket nobody reads yet; again: the queue is full for now.
  return errno == ECONNREFUSED || errno == EAGAIN || errno == ENOENT ? TSendState::NotYet : TSendState::Never;
}

}  // namespace

TInstanceChannel::~TInstanceChannel()
{
  if (Fd_ < 0) return;
  close(Fd_);
  unlink(Path_.c_str());
}

bool TInstanceChannel::Open(const char* Name)
{
  sockaddr_un address{};
  if (Fd_ >= 0 || !ChannelAddress(Name, address, Path_)) return false;
  // The guard is held: a socket at the path is a crashed instance's; anything else is left alone.
  struct stat st {};
  if (lstat(Path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid() || unlink(Path_.c_str()) != 0) return false;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int on = 1;
  // The kernel then tells each datagram's sender, whatever the sender claims.
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    close(fd);
    return false;
  }
  const mode_t previous = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound != 0) {
    close(fd);
    return false;
  }
  Fd_ = fd;
  return true;
}

std::vector<TInstanceRequest> TInstanceChannel::TakeRequests()
{
  std::vector<TInstanceRequest> requests;
  if (Fd_ < 0) return requests;
  for (int i = 0; i < kMaxReadsPerCall; ++i) {
    char data[kMaxDatagram];
    iovec part{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    sockaddr_un sender{};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(Fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more queued
    }
    const TSender from = SenderOf(message);
    if (!from.FromUser || from.Descriptors || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;
    if (auto request = ParseInstanceRequest(std::string_view(data, static_cast<size_t>(size)))) {
      requests.push_back(std::move(*request));
      // A sender with an address waits for the word; one without (an older version) does not.
      if (message.msg_namelen > offsetof(sockaddr_un, sun_path))
        sendto(Fd_, kTaken.data(), kTaken.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&sender), message.msg_namelen);
    }
  }
  return requests;
}

bool SendInstanceRequest(const char* Name, const TInstanceRequest& Request)
{
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool sent = TrySend(fd, Name, InstanceRequestText(Request)) == TSendState::Sent;
  close(fd);
  return sent;
}

namespace {
// True when the datagram waiting on Fd is the instance's word, sent by a process of this user.
bool ReadTaken(int Fd)
{
  char data[16];
  iovec part{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = recvmsg(Fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (size < 0) return false;
  const TSender from = SenderOf(message);
  return from.FromUser && !from.Descriptors && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
         std::string_view(data, static_cast<size_t>(size)) == kTaken;
}
}  // namespace

bool SendInstanceRequestAndWait(const char* Name, const TInstanceRequest& Request, std::chrono::milliseconds Wait)
{
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + Wait;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  // An address of our own in the abstract namespace (the kernel picks it), so the instance can answer.
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self.sun_family) != 0) {
    close(fd);
    return false;
  }
  const std::string text = InstanceRequestText(Request);
  bool sent = false;
  bool taken = false;
  while (!taken) {
    if (!sent) {
      const TSendState state = TrySend(fd, Name, text);
      if (state == TSendState::Never) break;
      sent = state == TSendState::Sent;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd answer{fd, POLLIN, 0};
    const int ready = poll(&answer, 1, static_cast<int>(sent ? left : std::min<long long>(left, kRetryMSecs)));
    if (ready > 0) taken = ReadTaken(fd);
  }
  close(fd);
  return taken;
}
