/*
 * Checks the guard against named Windows objects: the first call takes the name, a second call in
 * the same process finds it taken, and an object of another kind under that name makes the call
 * fail with its error code.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/InstanceGuard.h"

namespace {

// A name of this test run only, so parallel runs and the real program do not meet.
std::string UniqueName(const char* Purpose)
{
  return std::string("TavikGuardTest-") + Purpose + "-" + std::to_string(GetCurrentProcessId());
}

TEST(InstanceGuardWin32, FirstTakesTheNameLaterOnesFindItTaken)
{
  const std::string name = UniqueName("mutex");
  const TInstanceGuard first = AcquireInstanceGuard(name.c_str());
  EXPECT_EQ(first.State, TGuardState::Acquired);
  const TInstanceGuard second = AcquireInstanceGuard(name.c_str());
  EXPECT_EQ(second.State, TGuardState::AlreadyRunning);
  // A taken name is an expected outcome, so it carries no error code.
  EXPECT_EQ(second.ErrorCode, 0u);
}

TEST(InstanceGuardWin32, AnObjectOfAnotherKindWithTheNameFailsWithItsCode)
{
  // Windows keeps events, semaphores and mutexes in one namespace, so a name held by one kind
  // cannot be created as another.
  struct Case {
    const char* Name;
    HANDLE (*Create)(const wchar_t* Name);
  } cases[] = {
      {"event", [](const wchar_t* N) { return CreateEventW(nullptr, TRUE, FALSE, N); }},
      {"semaphore", [](const wchar_t* N) { return CreateSemaphoreW(nullptr, 0, 1, N); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = UniqueName(c.Name);
    // Widening char by char works because the name is plain ASCII.
    const std::wstring wide(name.begin(), name.end());
    const HANDLE other = c.Create(wide.c_str());
    ASSERT_TRUE(other);
    const TInstanceGuard guard = AcquireInstanceGuard(name.c_str());
    EXPECT_EQ(guard.State, TGuardState::Failed);
    EXPECT_EQ(guard.ErrorCode, static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    CloseHandle(other);
  }
}

}  // namespace
