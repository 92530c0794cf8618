/*
 * Plays the desktop for a form under test: user and system actions become form events through the
 * dispatcher, and what the form asks for is recorded in members the test reads. Time moves only in
 * Advance, which raises the timer ticks in due order. Queued workers run when the test calls
 * RunWorker, posted calls when it calls ProcessPosted. Confirm and ShowError take their steps from
 * one shared script, so steps must be queued before the box opens.
 */
#include "fake/FakeHost.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>


namespace fake {

// ---- TFakeTimer ----------------------------------------------------------------

void TFakeTimer::SetInterval(uint32_t MSecs)
{
  // Setting the same period again leaves a running countdown alone instead of starting it over.
  if (MSecs == Interval_) return;
  Interval_ = MSecs;
  if (!Enabled_) return;
  // A new countdown is a new timer for the desktop.
  if (RefuseStart) {
    // A refused restart leaves the timer off, yet Interval() already reports the new period.
    Enabled_ = false;
    throw std::runtime_error(platform::kTimerRefused);
  }
  Remaining_ = Interval_;
}

void TFakeTimer::SetEnabled(bool Enabled)
{
  if (Enabled == Enabled_) return;
  // Thrown before anything changes, so a refused start leaves the timer disabled.
  if (Enabled && RefuseStart) throw std::runtime_error(platform::kTimerRefused);
  Enabled_ = Enabled;
  Remaining_ = Enabled ? Interval_ : 0;
}

// ---- TFakePoster ---------------------------------------------------------------

void TFakePoster::Post(std::function<void()> Call)
{
  std::lock_guard lock(Mutex_);
  if (Closed_) {
    ++Dropped_;
    return;
  }
  Calls_.push_back(std::move(Call));
}

void TFakePoster::Close()
{
  std::lock_guard lock(Mutex_);
  Closed_ = true;
  // Calls still queued count as dropped, like those posted later: two queued and one posted after
  // Close give 3. A second Close adds nothing.
  Dropped_ += Calls_.size();
  Calls_.clear();
}

size_t TFakePoster::Pending() const
{
  std::lock_guard lock(Mutex_);
  return Calls_.size();
}

size_t TFakePoster::Dropped() const
{
  std::lock_guard lock(Mutex_);
  return Dropped_;
}

std::function<void()> TFakePoster::Take()
{
  std::lock_guard lock(Mutex_);
  // The empty function tests as false, which ends the loop in ProcessPosted.
  if (Calls_.empty()) return {};
  auto call = std::move(Calls_.front());
  Calls_.pop_front();
  return call;
}

// ---- TFakeHost -----------------------------------------------------------------

TFakeHost::TFakeHost() : TrayHint_(kApplicationTitle) {}


// Threads are joined before the members are destroyed, since their work may still use them.
TFakeHost::~TFakeHost() { JoinWorkers(); }

void TFakeHost::Create() { Fire(&platform::IFormEvents::FormCreate); }

void TFakeHost::Destroy() { Fire(&platform::IFormEvents::FormDestroy); }

void TFakeHost::EndProgram() { Dispatch_.EndProgram(); }

void TFakeHost::CloseBox()
{
  // A failed ASSERT returns from the function, so the event below is not raised.
  ASSERT_TRUE(Visible_) << "the close box exists only while the window is shown";
  Fire(&platform::IFormEvents::Close);
}

bool TFakeHost::QueryEndSession() { return Dispatch_.QueryEndSession(); }

void TFakeHost::EndSession(bool Ending) { Dispatch_.EndSession(Ending); }

void TFakeHost::SessionEnds() { Dispatch_.SessionEnds(); }

namespace {
using TClick = void (platform::IFormEvents::*)();

// The menu's commands by caption; nullptr for none.
TClick MenuHandler(const std::string& Caption)
{
  using E = platform::IFormEvents;
  const std::pair<const char*, TClick> items[] = {
      {"&Settings", &E::SettingsClick},
      {"&Enabled", &E::EnabledClick},
      {"&Disabled", &E::DisabledClick},
      {"Also update the IPv6 &address", &E::UpdateIPv6Click},
      {"&Update at start, after wake-up or reconnect", &E::UpdateOnNetworkChangeClick},
      {"&Retry failed updates sooner", &E::RetryFailedUpdatesClick},
      {"&Force update", &E::ForceupdateClick},
      {"&Open log", &E::OpenLogClick},
      {"&Quit", &E::QuitClick}};
  for (const auto& [caption, handler] : items)
    if (Caption == caption) return handler;
  // The separator and "Start with &Windows" have no entry above, so choosing either fails the
  // test.
  return nullptr;
}
}  // namespace

void TFakeHost::ChooseMenuItem(const std::string& Caption)
{
  const TClick handler = MenuHandler(Caption);
  ASSERT_NE(handler, nullptr) << "no menu item \"" << Caption << "\"";
  ASSERT_FALSE(Visible_) << "the menu belongs to the tray icon, absent while the window is shown";
  // Goes through Request, not Raise as Fire does, because a menu click has to wait while a box is
  // open.
  Dispatch_.Request(handler);
}

void TFakeHost::ChooseWindowMenuItem(const std::string& Caption)
{
  const TClick handler = MenuHandler(Caption);
  ASSERT_TRUE(handler != nullptr && Caption != "&Settings") << "no window menu item \"" << Caption << "\"";
  ASSERT_TRUE(Visible_ && !TrayAvailable_) << "the window offers the menu only in place of a tray";
  Fire(handler);
}

void TFakeHost::SelectInterval(const std::string& Text)
{
  for (size_t i = 0; i < IntervalItems.size(); ++i) {
    if (IntervalItems[i] == Text) {
      // Only the selection changes; no event is raised. An unknown text leaves it as it was.
      View_.IntervalIndex = static_cast<int>(i);
      return;
    }
  }
  ADD_FAILURE() << "no interval item \"" << Text << "\"";
}

bool TFakeHost::Resume()
{
  if (!Watching || NoSystemBus) return false;
  Fire(&platform::IFormEvents::SystemResumed);
  return true;
}

bool TFakeHost::IPv6AddressChanges()
{
  if (!WatchingIPv6) return false;
  Fire(&platform::IFormEvents::IPv6AddressChanged);
  return true;
}

bool TFakeHost::NetworkComesBack()
{
  if (!Watching || NoSystemBus) return false;
  Fire(&platform::IFormEvents::NetworkUp);
  return true;
}

void TFakeHost::WatchNetworkChanges(bool Watch)
{
  if (Watch != Watching) ++WatchChanges;
  Watching = Watch;
}

void TFakeHost::MoveClock(uint64_t MSecs)
{
  Elapsed_ += MSecs;
  // Summed in 64 bits, then split into days and the rest of the day. From 36,000,000 a step of
  // 60,000,000 gives 96,000,000: one day on, at 9,600,000.
  const uint64_t total = static_cast<uint64_t>(Now_.Time) + MSecs;
  Now_.Date += static_cast<int32_t>(total / kMSecsPerDay);
  Now_.Time = static_cast<int32_t>(total % kMSecsPerDay);
}

void TFakeHost::Advance(uint64_t MSecs)
{
  // A zero period never ticks, as on the original platform.
  const auto counting = [](const TFakeTimer& t) { return t.Enabled_ && t.Interval_ != 0; };
  // With a period of 1000 just started, 2500 gives ticks at 1000 and 2000 and leaves 500 on the
  // countdown. A zero period must stay out of the choice, or its remaining time of 0 would keep
  // the loop going forever.
  uint64_t left = MSecs;
  for (;;) {
    // The timer that ticks next; on a tie the form's timer first.
    TFakeTimer* next = nullptr;
    for (TFakeTimer* t : {&FakeTimer, &FakeNetworkTimer})
      if (counting(*t) && t->Remaining_ <= left && (!next || t->Remaining_ < next->Remaining_)) next = t;
    if (!next) break;
    const uint64_t step = next->Remaining_;
    left -= step;
    // The clock moves before the handler runs, so Now() and MonotonicMSecs() give the handler the
    // time of its tick.
    MoveClock(step);
    for (TFakeTimer* t : {&FakeTimer, &FakeNetworkTimer})
      if (t != next && counting(*t)) t->Remaining_ -= step;
    // Set before the handler is raised, so a handler that changes the period or stops the timer
    // has the last word.
    next->Remaining_ = next->Interval_;  // the next countdown starts at the tick
    if (next == &FakeTimer) {
      ++Ticks;
      Dispatch_.Raise(&platform::IFormEvents::TimerTimer);
    } else {
      ++NetworkTicks;
      Dispatch_.Raise(&platform::IFormEvents::NetworkTimerTimer);
    }
  }
  MoveClock(left);
  // The loop ended because each counting timer has more than left remaining, so this unsigned
  // subtraction cannot wrap.
  for (TFakeTimer* t : {&FakeTimer, &FakeNetworkTimer})
    if (counting(*t)) t->Remaining_ -= left;
}

void TFakeHost::RunWorker(size_t Index)
{
  ASSERT_LT(Index, Workers_.size()) << "no such worker";
  // Taken out of the queue before it runs, so the work may start further workers. Later workers
  // move down: after RunWorker(0) the former index 1 is 0.
  auto work = std::move(Workers_[Index]);
  Workers_.erase(Workers_.begin() + static_cast<std::ptrdiff_t>(Index));
  work();
}

void TFakeHost::JoinWorkers()
{
  for (std::thread& t : Threads_)
    if (t.joinable()) t.join();
  Threads_.clear();
}

size_t TFakeHost::ProcessPosted()
{
  size_t count = 0;
  // Take releases the lock before the call runs, so a call may post another; that one runs in this
  // loop too and is counted.
  while (auto call = Poster_->Take()) {
    call();
    ++count;
  }
  return count;
}

void TFakeHost::Show()
{
  // Showing a window that is already visible raises nothing and counts nothing; it only ends the
  // minimised state.
  if (!Visible_) {
    if (Dispatch_.Events()) ++FormShowCount;
    Dispatch_.BeforeShow();
  }
  Visible_ = true;
  Minimized_ = false;
}

void TFakeHost::Minimize()
{
  // A minimised window still counts as visible, and a hidden one goes through the usual show
  // events first.
  Show();
  Minimized_ = true;
}

void TFakeHost::SetTrayAvailable(bool Available)
{
  // Stored first, so the handler already reads the new state from TrayAvailable().
  TrayAvailable_ = Available;
  Fire(&platform::IFormEvents::TrayAvailabilityChange);
}

void TFakeHost::RestoreFromTaskbar()
{
  ASSERT_TRUE(Visible_ && Minimized_) << "only a minimised window has a taskbar entry to restore";
  Minimized_ = false;
  Fire(&platform::IFormEvents::FormRestore);
}

void TFakeHost::Hide()
{
  if (Visible_) {
    if (Dispatch_.Events()) ++FormHideCount;
    // Called while Visible() still returns true; the flags change afterwards.
    Dispatch_.BeforeHide();
  }
  Visible_ = false;
  Minimized_ = false;
}

void TFakeHost::SetSettingsView(const platform::TSettingsView& View)
{
  View_ = View;
  // Passes the copied index through the range check: with five items, 7 becomes -1.
  SetIntervalItemIndex(View.IntervalIndex);
}

void TFakeHost::SetIntervalItemIndex(int Index)
{
  // Like a list control: an index outside the items clears the selection.
  View_.IntervalIndex = Index >= 0 && static_cast<size_t>(Index) < IntervalItems.size() ? Index : -1;
}

std::string TFakeHost::IntervalText() const
{
  return View_.IntervalIndex >= 0 ? IntervalItems[static_cast<size_t>(View_.IntervalIndex)] : std::string();
}

void TFakeHost::SetTrayHint(const std::string& Hint)
{
  HintsSent.push_back(Hint);
  TrayHint_ = Hint;
}

void TFakeHost::SetTrayVisible(bool Visible)
{
  if (Visible == TrayVisible_) return;
  TrayVisible_ = Visible;
  // The state has already changed when this throws, so a repeated hide returns quietly above.
  if (!Visible && RefuseTrayRemoval) throw std::runtime_error(platform::kTrayRemoveRefused);
}

void TFakeHost::ShowBalloon(const std::string& Title, const std::string& Text, TBalloonFlags Kind)
{
  (TrayVisible_ ? Balloons : DroppedBalloons).push_back(TBalloon{Title, Text, Kind});
}

void TFakeHost::SetMenuChecked(platform::TMenuRole Role, bool Checked)
{
  Checks_.Set(Role, Checked);
  if (Role == platform::TMenuRole::Enabled || Role == platform::TMenuRole::Disabled)
    AutoStartCheckHistory.push_back(Checks_.AutoStart);
}

platform::TModalResult TFakeHost::Confirm(const std::string& Text, platform::TConfirmKind Kind)
{
  Questions.push_back(TQuestion{Text, Kind});
  // Lives until the function returns, so every scripted step happens with the box open.
  const platform::TOpenBox open(Dispatch_);
  const bool yesNo = Kind == platform::TConfirmKind::YesNo;
  for (;;) {
    if (Answers_.empty()) {
      // An unscripted question fails the test and returns, rather than waiting for an answer that
      // never comes.
      ADD_FAILURE() << "unexpected question: " << Text;
      return platform::TModalResult::None;
    }
    // Copied and removed before it acts, because a Meanwhile call may open another box that takes
    // the steps after it.
    const TStep step = Answers_.front();
    Answers_.pop_front();
    switch (step.Action) {
      case TBoxAction::Choose: return step.Result;
      case TBoxAction::Escape:
      case TBoxAction::CloseBox:
        if (!yesNo) return platform::TModalResult::Cancel;
        // A Yes/No box has no cancel: Escape followed by a click on Yes counts one ignored
        // dismissal and returns Yes.
        ++IgnoredDismissals;
        break;
      case TBoxAction::SessionEnds:
        // The box's loop ends with the program's: no button was clicked.
        SessionEnds();
        return platform::TModalResult::None;
      case TBoxAction::SecondStartShows: SecondStart(TInstanceRequestKind::Show); break;
      case TBoxAction::SecondStartForcesUpdate: SecondStart(TInstanceRequestKind::ForceUpdate); break;
      case TBoxAction::Meanwhile: step.Call(); break;
    }
  }
}

void TFakeHost::ShowError(const std::string& Text)
{
  ErrorBoxes.push_back(Text);
  const platform::TOpenBox open(Dispatch_);
  // Any other step stays in the script for the next Confirm.
  if (!Answers_.empty() && Answers_.front().Action == TBoxAction::SessionEnds) {
    Answers_.pop_front();
    SessionEnds();
  }
}

void TFakeHost::StartWorker(std::function<void()> Work)
{
  if (RefuseWorkers)
    throw std::runtime_error(
        platform::ThreadCreationError(std::make_error_code(std::errc::resource_unavailable_try_again).message()));
  // Counts queued and real threads alike, but not refused ones.
  ++WorkersStarted;
  if (RealThreads)
    Threads_.emplace_back(std::move(Work));
  else
    Workers_.push_back(std::move(Work));
}

}  // namespace fake
