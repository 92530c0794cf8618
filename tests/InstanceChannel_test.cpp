// The second start's request to the running instance: only "show" from this user counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/InstanceChannel.h"
#include "support/TempDir.h"

namespace {

constexpr char kName[] = "TestChannel.socket";

class InstanceChannelTest : public ::testing::Test {
 protected:
  InstanceChannelTest() { setenv("XDG_RUNTIME_DIR", Dir_.Path().c_str(), 1); }
  ~InstanceChannelTest() override { unsetenv("XDG_RUNTIME_DIR"); }
  std::string SocketPath() const { return (Dir_.Path() / kName).string(); }

  // Sends raw bytes to the channel, as any process of the user could.
  bool SendRaw(const std::string& Bytes) const
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const ssize_t sent =
        sendto(fd, Bytes.data(), Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
    return sent == static_cast<ssize_t>(Bytes.size());
  }

  TTempDir Dir_;
};

TEST_F(InstanceChannelTest, ShowRequestReachesTheRunningInstanceOnce)
{
  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  struct stat st {};
  ASSERT_EQ(lstat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is open to other users";

  EXPECT_EQ(channel.TakeShowRequests(), 0) << "nothing queued yet";
  EXPECT_TRUE(SendShowRequest(kName));
  EXPECT_TRUE(SendShowRequest(kName));
  EXPECT_EQ(channel.TakeShowRequests(), 2);
  EXPECT_EQ(channel.TakeShowRequests(), 0) << "requests are taken once";
}

TEST_F(InstanceChannelTest, OnlyTheExactShowMessageCounts)
{
  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  for (const std::string& bytes :
       {std::string("sho"), std::string("shows"), std::string("SHOW"), std::string("show\n"), std::string("show\0", 5),
        std::string(), std::string(4096, 'x'), std::string("show") + std::string(60, 's')})
    ASSERT_TRUE(SendRaw(bytes)) << bytes.size();
  ASSERT_TRUE(SendRaw("show"));
  EXPECT_EQ(channel.TakeShowRequests(), 1);
}

TEST_F(InstanceChannelTest, DescriptorsSentAlongAreClosedAndVoidTheRequest)
{
  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  const auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const auto before = openDescriptors();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, SocketPath().c_str());
  char data[] = "show";
  iovec part{data, 4};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
  std::memcpy(CMSG_DATA(rights), pipeEnds, sizeof pipeEnds);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(sendmsg(fd, &message, 0), 4);
  close(fd);

  EXPECT_EQ(channel.TakeShowRequests(), 0);
  EXPECT_EQ(openDescriptors(), before) << "a descriptor sent along stayed open";
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(InstanceChannelTest, NobodyListeningMeansNoRequestAndNoWait)
{
  EXPECT_FALSE(SendShowRequest(kName)) << "no socket at all";
  {
    // What a crashed instance leaves: a socket file nobody reads.
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  EXPECT_FALSE(SendShowRequest(kName)) << "a stale socket";

  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName)) << "the next instance takes the stale socket's place";
  EXPECT_TRUE(SendShowRequest(kName));
  EXPECT_EQ(channel.TakeShowRequests(), 1);
}

TEST_F(InstanceChannelTest, SomethingElseAtThePathIsLeftAlone)
{
  ASSERT_EQ(mkdir(SocketPath().c_str(), 0700), 0);
  TInstanceChannel channel;
  EXPECT_FALSE(channel.Open(kName));
  EXPECT_FALSE(SendShowRequest(kName));
  struct stat st {};
  EXPECT_EQ(lstat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(InstanceChannelTest, AnotherUsersSocketOrRequestIsIgnored)
{
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOther = 65534;
  {
    // A socket someone else made: neither sent to nor replaced.
    TInstanceChannel planted;
    ASSERT_TRUE(planted.Open(kName));
    ASSERT_EQ(lchown(SocketPath().c_str(), kOther, kOther), 0);
    EXPECT_FALSE(SendShowRequest(kName));
    TInstanceChannel next;
    EXPECT_FALSE(next.Open(kName));
    ASSERT_EQ(lchown(SocketPath().c_str(), 0, 0), 0);
  }

  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  // Let the other user reach the socket, so only the sender check stands in the way.
  ASSERT_EQ(chmod(Dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(2);
    _exit(SendRaw("show") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's datagram was not even sent";
  EXPECT_EQ(channel.TakeShowRequests(), 0);
}

}  // namespace
