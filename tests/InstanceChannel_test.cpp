// The second start's request to the running instance: only a well-formed request from this user counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/InstanceChannel.h"
#include "support/TempDir.h"

namespace {

// Drives the request channel between two program starts over a real Unix datagram socket. The
// fixture points XDG_RUNTIME_DIR at a temporary folder, so that Open and SendInstanceRequest meet
// at the same kName path inside it. A test sends through the public functions or builds a datagram
// by hand, then reads the outcome from TakeRequests. Other tests first arrange what stands at the
// path: nothing, a stale socket, a bound socket that never answers, a folder, or a socket with a
// different owner. Raw sends need an open channel, because a datagram to an unbound path fails.
constexpr char kName[] = "TestChannel.socket";

class InstanceChannelTest : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so Dir_ already exists here although
  // it is declared last. The variable has to be set before a test opens a channel or sends.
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
    // A datagram travels whole or not at all, so one send is one request and needs neither
    // terminator nor length prefix.
    const ssize_t sent =
        sendto(fd, Bytes.data(), Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
    // An empty datagram counts as sent too, since 0 equals 0, while a failed sendto gives -1 and
    // matches no size used here.
    return sent == static_cast<ssize_t>(Bytes.size());
  }

  TTempDir Dir_;
};

bool SendShow() { return SendInstanceRequest(kName, {}); }

TEST_F(InstanceChannelTest, ShowRequestReachesTheRunningInstanceOnce)
{
  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  struct stat st {};
  ASSERT_EQ(lstat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask keeps the group and other bits: 0600 & 077 is 0, while 0660 & 077 would leave 060.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is open to other users";

  EXPECT_TRUE(channel.TakeRequests().empty()) << "nothing queued yet";
  const TInstanceRequest force{TInstanceRequestKind::ForceUpdate, ""};
  const TInstanceRequest show{TInstanceRequestKind::Show, "launcher-1234_TIME5678"};
  EXPECT_TRUE(SendInstanceRequest(kName, force));
  EXPECT_TRUE(SendInstanceRequest(kName, show));
  // One call has to drain the whole queue, not just its first datagram.
  EXPECT_EQ(channel.TakeRequests(), (std::vector<TInstanceRequest>{force, show})) << "in the order sent";
  EXPECT_TRUE(channel.TakeRequests().empty()) << "requests are taken once";
}

TEST_F(InstanceChannelTest, OnlyWellFormedRequestsCountAndBadTokensAreDropped)
{
  using K = TInstanceRequestKind;
  // Exactly at the limit. One more 't' in a case below makes the token too long.
  const std::string longest(kMaxActivationToken, 't');
  // Bytes is a std::string so that a case can hold a NUL. An empty Expected means the whole
  // datagram is dropped. A known word, a blank and a bad token still give the request, with the
  // token emptied; an unknown word or a datagram larger than any request gives nothing.
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<TInstanceRequest> Expected;
  } cases[] = {
      {"show", "show", {{K::Show, ""}}},
      {"force update", "force-update", {{K::ForceUpdate, ""}}},
      {"show with a startup id", "show host-42_TIME123", {{K::Show, "host-42_TIME123"}}},
      {"the longest token", "show " + longest, {{K::Show, longest}}},
      {"a token too long", "show " + longest + "t", {{K::Show, ""}}},
      {"an empty token", "show ", {{K::Show, ""}}},
      {"a token with a blank", "show a b", {{K::Show, ""}}},
      {"a token beyond ASCII", "show t\xC3\xA4", {{K::Show, ""}}},
      {"a token with a control character", "force-update t\n", {{K::ForceUpdate, ""}}},
      {"too short", "sho", {}},
      {"too long", "shows", {}},
      {"run on", "show" + std::string(60, 's'), {}},
      {"upper case", "SHOW", {}},
      {"line end", "show\n", {}},
      {"NUL", std::string("show\0", 5), {}},
      {"empty", "", {}},
      {"unknown", "quit", {}},
      {"larger than any request", std::string(4096, 'x'), {}},
      {"a request within more", "show " + std::string(4096, 's'), {}},
  };
  // One channel serves all cases, so anything a case leaves queued would show up in the next one.
  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(SendRaw(c.Bytes));
    EXPECT_EQ(channel.TakeRequests(), c.Expected);
  }
  // What the sender makes of a bad token: the request without it.
  EXPECT_EQ(InstanceRequestText({K::Show, "a b"}), "show");
  EXPECT_EQ(InstanceRequestText({K::ForceUpdate, longest + "t"}), "force-update");
}

TEST_F(InstanceChannelTest, DescriptorsSentAlongAreClosedAndVoidTheRequest)
{
  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  // The iterator's own descriptor on the folder is counted as well, but equally in both calls, so
  // it does not disturb the comparison.
  const auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Counted after the channel and the pipe are open, so those do not appear as a difference later.
  const auto before = openDescriptors();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, SocketPath().c_str());
  char data[] = "show";
  iovec part{data, 4};
  // CMSG_SPACE covers the header, two ints and the padding. The alignment is needed because a
  // cmsghdr is written straight into this char buffer.
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // Must be set before CMSG_FIRSTHDR, which gives null when the length cannot hold a header.
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes; the header wants the length
  // without it.
  rights->cmsg_len = CMSG_LEN(2 * sizeof(int));
  std::memcpy(CMSG_DATA(rights), pipeEnds, sizeof pipeEnds);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Only the four data bytes count in the result, not the descriptors sent with them.
  ASSERT_EQ(sendmsg(fd, &message, 0), 4);
  close(fd);

  // The bytes alone would be a valid "show", so the descriptors must be what voids it.
  EXPECT_TRUE(channel.TakeRequests().empty());
  EXPECT_EQ(openDescriptors(), before) << "a descriptor sent along stayed open";
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(InstanceChannelTest, NobodyListeningMeansNoRequestAndNoWait)
{
  EXPECT_FALSE(SendShow()) << "no socket at all";
  {
    // What a crashed instance leaves: a socket file nobody reads.
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket does not remove its file, and sends to that file are then
    // refused.
    close(fd);
  }
  EXPECT_FALSE(SendShow()) << "a stale socket";

  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName)) << "the next instance takes the stale socket's place";
  EXPECT_TRUE(SendShow());
  EXPECT_EQ(channel.TakeRequests().size(), 1u);
}

using namespace std::chrono_literals;

// The running instance's loop: takes what comes until the first request, or gives up after a while.
std::vector<TInstanceRequest> TakeFirstRequests(TInstanceChannel& Channel)
{
  std::vector<TInstanceRequest> taken;
  // At most 1000 polls of 20 ms, about 20 seconds, which is less than the sender's 30 s, so a lost
  // request ends in a failed test and not in a hang.
  for (int i = 0; i < 1000 && taken.empty(); ++i) {
    pollfd ready{Channel.Descriptor(), POLLIN, 0};
    // The result can be ignored: after a timeout TakeRequests simply finds nothing and the loop
    // goes on.
    poll(&ready, 1, 20);
    taken = Channel.TakeRequests();
  }
  return taken;
}

TEST_F(InstanceChannelTest, AWaitingSenderHearsThatItsRequestWasTaken)
{
  const TInstanceRequest force{TInstanceRequestKind::ForceUpdate, ""};
  struct Case {
    const char* Name;
    bool BoundLate;  // the instance is still starting when the request is sent
  } cases[] = {{"a running instance", false}, {"an instance that binds its socket meanwhile", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TInstanceRequest> taken;
    TInstanceChannel channel;
    if (!c.BoundLate) {
      ASSERT_TRUE(channel.Open(kName));
    }
    // The sender blocks this thread until it hears back, so the instance needs a thread of its
    // own.
    std::thread instance([&] {
      if (c.BoundLate) {
        // Gives the sender time to find no socket at first, so it has to keep trying within its 30
        // s.
        std::this_thread::sleep_for(200ms);
        if (!channel.Open(kName)) return;
      }
      taken = TakeFirstRequests(channel);
    });
    EXPECT_TRUE(SendInstanceRequestAndWait(kName, force, 30s));
    // The thread writes to taken and uses channel by reference, so it must end before taken is
    // read and before either goes out of scope.
    instance.join();
    EXPECT_EQ(taken, std::vector<TInstanceRequest>{force}) << "the request arrived once";
  }
}

TEST_F(InstanceChannelTest, NoWordFromTheInstanceMeansNotTaken)
{
  const TInstanceRequest force{TInstanceRequestKind::ForceUpdate, ""};
  EXPECT_FALSE(SendInstanceRequestAndWait(kName, force, 300ms)) << "no socket at all";

  // An instance of an older version reads the request and never answers.
  const int older = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, SocketPath().c_str());
  ASSERT_EQ(bind(older, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(SendInstanceRequestAndWait(kName, force, 300ms));
  char data[64] = {};
  // The datagram stays queued after the sender gave up. 12 is the length of "force-update",
  // without a terminator.
  EXPECT_EQ(recv(older, data, sizeof data, MSG_DONTWAIT), 12);
  EXPECT_STREQ(data, "force-update") << "the older instance still got the request";
  close(older);

  // Something else at the path: no instance of ours can listen there, so there is nothing to wait for.
  unlink(SocketPath().c_str());
  // The unlink comes first because closing the socket left its file behind, and mkdir fails where
  // the name exists.
  ASSERT_EQ(mkdir(SocketPath().c_str(), 0700), 0);
  EXPECT_FALSE(SendInstanceRequestAndWait(kName, force, 30s));
}

TEST_F(InstanceChannelTest, SomethingElseAtThePathIsLeftAlone)
{
  // Unlike a stale socket, a folder must not be cleared away to make room.
  ASSERT_EQ(mkdir(SocketPath().c_str(), 0700), 0);
  TInstanceChannel channel;
  EXPECT_FALSE(channel.Open(kName));
  EXPECT_FALSE(SendShow());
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
    // This channel really is open, so only the changed owner can explain why the send below fails.
    ASSERT_TRUE(planted.Open(kName));
    ASSERT_EQ(lchown(SocketPath().c_str(), kOther, kOther), 0);
    EXPECT_FALSE(SendShow());
    TInstanceChannel next;
    EXPECT_FALSE(next.Open(kName));
    // Ownership goes back before the scope ends, so the Open below does not meet a foreign socket.
    ASSERT_EQ(lchown(SocketPath().c_str(), 0, 0), 0);
  }

  TInstanceChannel channel;
  ASSERT_TRUE(channel.Open(kName));
  // Let the other user reach the socket, so only the sender check stands in the way.
  ASSERT_EQ(chmod(Dir_.Path().c_str(), 0755), 0);
  // Sending to a Unix socket needs write permission on its file and search permission on the
  // folder.
  ASSERT_EQ(chmod(SocketPath().c_str(), 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since setgid would be refused once root is given up. Code 2 tells this
    // failure from a failed send, which gives 1.
    if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(2);
    // _exit skips the destructors and exit handlers the child inherited, so it cannot clean up the
    // parent's temporary folder.
    _exit(SendRaw("show") ? 0 : 1);
  }
  int status = 0;
  // Once the child has ended its datagram has been sent, so the empty result below cannot come
  // from reading too early.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's datagram was not even sent";
  EXPECT_TRUE(channel.TakeRequests().empty());
}

}  // namespace
