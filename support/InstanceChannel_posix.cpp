// The request channel on Linux: a datagram socket in the instance folder, taking requests from the same user only.
#include "support/InstanceChannel.h"

#include <cerrno>
#include <cstring>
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
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = recvmsg(Fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more queued
    }
    bool fromUser = false;
    bool descriptors = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred sender{};
        std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
        fromUser = sender.uid == getuid();
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors are no part of a request: none stays open here.
        descriptors = true;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t k = 0; k < count; ++k) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
          close(fd);
        }
      }
    }
    if (!fromUser || descriptors || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) continue;
    if (auto request = ParseInstanceRequest(std::string_view(data, static_cast<size_t>(size))))
      requests.push_back(std::move(*request));
  }
  return requests;
}

bool SendInstanceRequest(const char* Name, const TInstanceRequest& Request)
{
  const std::string text = InstanceRequestText(Request);
  sockaddr_un address{};
  std::string path;
  if (!ChannelAddress(Name, address, path)) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  return sent == static_cast<ssize_t>(text.size());
}
