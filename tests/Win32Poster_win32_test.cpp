// The Win32 poster: calls from other threads on the window's thread, and what its wake message may carry.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/Win32Host.h"

namespace {

namespace w32 = platform::win32;

// A window that hands posted calls to the poster, as the application's hidden window does.
class TPosterWindow {
 public:
  TPosterWindow()
  {
    WNDCLASSW cls{};
    cls.lpfnWndProc = Proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TavikPosterTestWindow";
    RegisterClassW(&cls);
    Window = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
    Poster = std::make_shared<w32::TWin32Poster>(Window);
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Poster.get()));
  }
  ~TPosterWindow() { DestroyWindow(Window); }

  // Delivers what has been posted so far.
  void Pump()
  {
    MSG message;
    while (PeekMessageW(&message, Window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  HWND Window = nullptr;
  std::shared_ptr<w32::TWin32Poster> Poster;

 private:
  static LRESULT CALLBACK Proc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
  {
    if (Message == w32::kPostedCallMessage) {
      reinterpret_cast<w32::TWin32Poster*>(GetWindowLongPtrW(Window, GWLP_USERDATA))->Deliver();
      return 0;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
  }
};

TEST(Win32Poster, CallsFromWorkersRunOnTheWindowsThreadInPostingOrder)
{
  TPosterWindow window;
  const DWORD mainThread = GetCurrentThreadId();
  std::vector<int> ran;
  bool allOnMainThread = true;
  constexpr int kWorkers = 4, kCallsEach = 50;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCallsEach; ++i) {
        window.Poster->Post([&, w, i] {
          allOnMainThread = allOnMainThread && GetCurrentThreadId() == mainThread;
          ran.push_back(w * 1000 + i);
        });
      }
    });
  }
  for (std::thread& t : workers) t.join();
  window.Pump();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kWorkers * kCallsEach));
  EXPECT_TRUE(allOnMainThread);
  // Each worker's calls keep their order.
  std::vector<int> last(kWorkers, -1);
  for (const int id : ran) {
    EXPECT_GT(id % 1000, last[static_cast<size_t>(id / 1000)]);
    last[static_cast<size_t>(id / 1000)] = id % 1000;
  }
}

TEST(Win32Poster, AfterCloseCallsAreDroppedQueuedOnesToo)
{
  TPosterWindow window;
  int ran = 0;
  window.Poster->Post([&] { ++ran; });  // queued before Close
  window.Poster->Close();
  window.Poster->Post([&] { ++ran; });  // posted after Close
  window.Pump();
  EXPECT_EQ(ran, 0);
}

// The values another program may put into the wake message: none of them is read.
constexpr uint64_t kForgedValues[] = {0, 1, 0x10, 0x7FFFFFFF, 0xFFFFFFFF, 0x0000004141414151, 0x4141414141414141,
                                      UINT64_MAX};

TEST(Win32Poster, AWakeMessageOfAnyValueFromAnyoneRunsEachPostedCallOnceInOrder)
{
  TPosterWindow window;
  std::vector<int> ran;
  struct Case {
    const char* Name;
    int Calls;  // real calls posted before the forged messages
  } cases[] = {{"nothing queued", 0}, {"one call queued", 1}, {"several calls queued", 3}};
  int next = 0;
  std::vector<int> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int i = 0; i < c.Calls; ++i) {
      window.Poster->Post([&ran, id = next] { ran.push_back(id); });
      expected.push_back(next++);
    }
    // From another thread, as another program's would come.
    std::thread forger([&] {
      for (const uint64_t w : kForgedValues)
        for (const uint64_t l : kForgedValues)
          PostMessageW(window.Window, w32::kPostedCallMessage, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
    });
    forger.join();
    window.Pump();
    EXPECT_EQ(ran, expected);
  }
}

}  // namespace
