// TMainForm: its window and tray events, the menu's commands, the updates it starts and their outcome, its settings.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "platform/ErrorHandler.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/RegistryAutoStart.h"
#include "support/TerminalText.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr char kExitQuestion[] = "Do you really want to exit?";
constexpr char kNoIntervalQuestion[] =
    "You have not selected an update interval, no automatic updates will be performed! Continue?";
constexpr char kNoUpdateItem[] = "No update";

constexpr char kUpdatingLine[] = "Updating...";
constexpr char kNextTry[] = "; next try ";
constexpr char kNotSetUpLine[] = "Not set up: open Settings to enter your domain and token";
constexpr char kNoIPv6Published[] = "; no IPv6 address published";
constexpr char kLogNotOpened[] = ": no program opened it. Open it in a text editor.";

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find_first_of("\r\n")); }

// The stamp MSecs later on the wall clock.
TTimeStamp Later(TTimeStamp Stamp, uint64_t MSecs)
{
  const int64_t time = int64_t{Stamp.Time} + static_cast<int64_t>(MSecs);
  Stamp.Date += static_cast<int32_t>(time / kMSecsPerDay);
  Stamp.Time = static_cast<int32_t>(time % kMSecsPerDay);
  return Stamp;
}

// The service's text as the tooltip and the status line show it: no control character, no markup a panel would read.
std::string ShownReplyText(std::string_view Text)
{
  std::string shown;
  for (const char c : TerminalText(Text)) {
    if (c == '<' || c == '>' || c == '&' || c == '\n') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// The addresses a reply names, for the tooltip.
std::string ReplyAddresses(const TTavikResponse& Reply)
{
  std::string text = Reply.IPv4Exist ? ShownReplyText(Reply.IPv4) : "";
  if (Reply.IPv6Exist) text += (text.empty() ? "" : ", ") + ShownReplyText(Reply.IPv6);
  return text;
}

// The interval list's item at Index as the list shows it; empty when none is chosen.
std::string IntervalItemText(int Index)
{
  if (Index == 0) return kNoUpdateItem;
  if (Index < 0 || static_cast<size_t>(Index) > Intervals.size()) return {};
  return std::to_string(Intervals[static_cast<size_t>(Index) - 1]);
}

// The list text as a decimal integer; -1 when it is not one.
int32_t IntervalFromText(const std::string& Text)
{
  const char* first = Text.data();
  const char* last = Text.data() + Text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return -1;
  return value;
}

}  // namespace

TMainForm::TMainForm(platform::IFormHost& Host, TMainFormOptions Options)
    : Host_(Host),
      Options_(std::move(Options)),
      NetworkUpdates_(Host.NetworkTimer(), [&Host] { return Host.MonotonicMSecs(); })
{
}

TMainForm::~TMainForm() = default;

std::filesystem::path TMainForm::SettingsPath() const
{
  // Decided once: the file read at start is the one every later write goes to.
  if (Options_.SettingsPath.empty()) Options_.SettingsPath = SettingsFilePath(PathFromUtf8(Host_.ExecutablePath()));
  return Options_.SettingsPath;
}

std::filesystem::path TMainForm::AutoStartDir() const
{
  return Options_.AutoStartDir.empty() ? AutoStartFolder() : Options_.AutoStartDir;
}

// ---- Form events -----------------------------------------------------------

void TMainForm::FormCreate()
{
  FillIntervalList();
  ReadSettings();
  UpdateBadge();
  UpdateTrayIconHint(LastUpdate);
  LoadControls();
  Host_.SetMenuChecked(platform::TMenuRole::Enabled, IsAutoStartEnabled(kApplicationTitle, AutoStartDir()));
  Host_.SetMenuChecked(platform::TMenuRole::UpdateOnNetworkChange, UpdateOnNetworkChange);
  Host_.SetMenuChecked(platform::TMenuRole::UpdateIPv6, UpdateIPv6);
  Host_.SetMenuChecked(platform::TMenuRole::RetryFailedUpdates, RetryFailedUpdates);
  ApplyNetworkWatch();
  ResetTimer();
  NetworkUpdates_.SetFirstRetryWait(FirstRetryWaitMSecs);
  // The start counts as a reconnect: a machine that booted with a new address says so soon.
  if (UpdateOnNetworkChange) {
    Log("Program started.");
    NetworkEvent();
  }
  // Told at once, not first at a save that cannot be made: the file was refused unread.
  if (LastRead_.TooLarge) Host_.ShowError(platform::ErrorBoxText(IniTooLargeText(SettingsPath())));
}

void TMainForm::FormDestroy()
{
  Alive_.reset();
  if (UpdateOnNetworkChange) Host_.WatchNetworkChanges(false);
  if (UpdateOnNetworkChange && UpdateIPv6) Host_.WatchIPv6Address(false);
  NetworkUpdates_.Cancel();
  Log("Application terminating...");
  WriteSettings();
}

void TMainForm::FormShow()
{
  LastRead_.WindowShown = true;
  Host_.SetTrayVisible(false);
}

void TMainForm::FormHide() { Host_.SetTrayVisible(true); }

void TMainForm::FormCloseQuery(bool& CanClose)
{
  if (SessionEnding) {
    CanClose = true;
    return;
  }
  if (Host_.Confirm(kExitQuestion, platform::TConfirmKind::OkCancel) == platform::TModalResult::Cancel)
    CanClose = false;
}

void TMainForm::Close()
{
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose) Host_.Terminate();
}

void TMainForm::FormRestore()
{
  // A window the user minimised while editing comes back as it was.
  if (!MinimizedToTaskbar_) return;
  TrayIconDblClick();
}

void TMainForm::ShowIfNoTray()
{
  RefreshTrayHint(LastUpdate);
  if (Host_.TrayAvailable()) return;
  // Set up already: the taskbar entry waits while the timer runs; only a first run needs the window.
  if (SetUp() && UpdateInterval > 0) {
    MinimizedToTaskbar_ = true;
    Host_.Minimize();
  } else {
    TrayIconDblClick();
  }
}

void TMainForm::TrayAvailabilityChange()
{
  // The window's status line first: its size settles before the window hides or minimises.
  RefreshTrayHint(LastUpdate);
  const bool available = Host_.TrayAvailable();
  if (available && MinimizedToTaskbar_) {
    // The new tray takes over: the minimised window was hidden in all but name.
    MinimizedToTaskbar_ = false;
    Host_.Hide();
  } else if (!available && !Host_.Visible()) {
    // The icon is gone with its tray: the taskbar keeps the program reachable.
    MinimizedToTaskbar_ = true;
    Host_.Minimize();
  }
}

void TMainForm::HideWindow()
{
  MinimizedToTaskbar_ = !Host_.TrayAvailable();
  if (MinimizedToTaskbar_) {
    Host_.Minimize();
  } else {
    Host_.Hide();
  }
}

// ---- Tray icon and menu ----------------------------------------------------

void TMainForm::SettingsClick()
{
  MinimizedToTaskbar_ = false;
  // Without a tray the window is the whole program: updates go on until a control changes.
  if (Host_.TrayAvailable()) Host_.Timer().SetEnabled(false);
  Host_.Show();
  OpenedView_ = Host_.SettingsView();
}

void TMainForm::TrayIconDblClick() { SettingsClick(); }

void TMainForm::QuitClick() { Close(); }

void TMainForm::EnabledClick()
{
  Host_.SetMenuChecked(platform::TMenuRole::Enabled, true);
  SetAutoStart(Host_.ExecutablePath(), kApplicationTitle, true, AutoStartDir());
}

void TMainForm::DisabledClick()
{
  Host_.SetMenuChecked(platform::TMenuRole::Disabled, true);
  SetAutoStart(Host_.ExecutablePath(), kApplicationTitle, false, AutoStartDir());
}

void TMainForm::ForceupdateClick() { RequestUpdate("Performing forced update."); }

// A burst of clicks (one event group of the panel's menu) starts one viewer.
void TMainForm::OpenLogClick() { RunOnceSoon(OpenLogPending_, &TMainForm::OpenLog); }

void TMainForm::OpenLog()
{
  const std::filesystem::path path = LogFile();
  if (path.empty()) return;
  // Written before it is opened, so that a viewer never finds no file.
  Log("Opening the log.");
  const std::string text = "Cannot open the log file " + PathToUtf8(path) + kLogNotOpened;
  platform::IFormHost* host = &Host_;
  std::weak_ptr<bool> alive = Alive_;
  const bool started = Host_.OpenDocument(PathToUtf8(path), [host, alive, text] {
    if (alive.expired()) return;
    Log("No program opened the log.");
    host->ShowError(text);
  });
  if (!started) Host_.ShowError(text);
}

void TMainForm::UpdateIPv6Click()
{
  UpdateIPv6 = !UpdateIPv6;
  Host_.SetMenuChecked(platform::TMenuRole::UpdateIPv6, UpdateIPv6);
  ApplyNetworkWatch();
  // A tick survives a crash or a power loss: it is in the file at once, once for a burst of clicks.
  WriteSettingsSoon();
}

void TMainForm::UpdateOnNetworkChangeClick()
{
  UpdateOnNetworkChange = !UpdateOnNetworkChange;
  Host_.SetMenuChecked(platform::TMenuRole::UpdateOnNetworkChange, UpdateOnNetworkChange);
  ApplyNetworkWatch();
  WriteSettingsSoon();
}

void TMainForm::RetryFailedUpdatesClick()
{
  RetryFailedUpdates = !RetryFailedUpdates;
  Host_.SetMenuChecked(platform::TMenuRole::RetryFailedUpdates, RetryFailedUpdates);
  if (!RetryFailedUpdates) {
    NetworkUpdates_.CancelRetries();
    RetrySeries_ = false;
  }
  PollNetworkUpdate();
  WriteSettingsSoon();
}

void TMainForm::TimerTimer()
{
  if (!Host_.TrayAvailable() && EditingSettings()) {
    // Without a tray, changed controls hold it as an open settings window on a tray does: until Save or Cancel.
    Host_.Timer().SetEnabled(false);
    Log("Timed update held while the settings are changed.");
    return;
  }
  // A periodic timer: its next countdown starts now.
  TimerStartedAt_ = Host_.MonotonicMSecs();
  RequestUpdate("Performing timed update.");
}

bool TMainForm::EditingSettings() const
{
  if (!Host_.Visible() || MinimizedToTaskbar_) return false;
  return Host_.TrayAvailable() || Host_.SettingsView() != OpenedView_;
}

bool TMainForm::SetUp() const { return !Domain.empty() && !Token.empty(); }

void TMainForm::UpdateBadge()
{
  using platform::TTrayBadge;
  Host_.SetTrayBadge(!SetUp() ? TTrayBadge::SetUp : LastAttemptFailed_ ? TTrayBadge::Warning : TTrayBadge::None);
}

void TMainForm::RequestUpdate(const std::string& LogLine)
{
  if (NetworkUpdates_.Defer(LogLine)) {
    Log("An update is running; one more follows it.");
    return;
  }
  Log(LogLine);
  ExecuteThreadedUpdate(Domain, Token);
}

// ---- Updates after wake-up or reconnect -------------------------------------------

void TMainForm::ApplyNetworkWatch()
{
  // Off means off: no watch, no timer armed.
  if (!UpdateOnNetworkChange) NetworkUpdates_.CancelEvents();
  Host_.WatchNetworkChanges(UpdateOnNetworkChange);
  // A new address to publish counts as a reconnect, only while both options are on.
  Host_.WatchIPv6Address(UpdateOnNetworkChange && UpdateIPv6);
}

void TMainForm::SystemResumed()
{
  Log("System resumed.");
  NetworkEvent();
}

void TMainForm::NetworkUp()
{
  Log("Network connected.");
  NetworkEvent();
}

void TMainForm::IPv6AddressChanged()
{
  if (!UpdateIPv6) return;
  Log("IPv6 address changed.");
  NetworkEvent();
}

void TMainForm::NetworkEvent()
{
  if (!UpdateOnNetworkChange || SessionEnding || !Alive_) return;
  NetworkUpdates_.Event();
  PollNetworkUpdate();
}

void TMainForm::NetworkTimerTimer() { PollNetworkUpdate(); }

void TMainForm::PollNetworkUpdate()
{
  if (SessionEnding || !Alive_) return;
  // Like the timer, it waits while the settings are open (without a tray: changed); a minimised window is not.
  const bool editing = EditingSettings();
  const bool retryAllowed = RetryFailedUpdates && UpdateInterval > 0;
  switch (NetworkUpdates_.Poll(editing, retryAllowed, TimerDue())) {
    case TUpdateSchedule::TDue::Event:
      Log("Performing update after wake-up or reconnect.");
      ExecuteThreadedUpdate(Domain, Token);
      return;
    case TUpdateSchedule::TDue::Retry:
      Log("Performing retry of the failed update.");
      ExecuteThreadedUpdate(Domain, Token);
      return;
    case TUpdateSchedule::TDue::Nothing: break;
  }
  // A retry the options or the timer dropped leaves the tooltip.
  const size_t next = LastCheck_.rfind(kNextTry);
  if (next != std::string::npos && !NetworkUpdates_.RetryDue()) {
    RetrySeries_ = false;
    LastCheck_.erase(next);
    UpdateTrayIconHint(LastUpdate);
  }
}

std::optional<uint64_t> TMainForm::TimerDue() const
{
  if (!Host_.Timer().Enabled()) return std::nullopt;
  return TimerStartedAt_ + Host_.Timer().Interval();
}

// ---- Settings window -------------------------------------------------------

void TMainForm::SaveBtnClick()
{
  const platform::TSettingsView view = Host_.SettingsView();
  const int32_t v = IntervalFromText(IntervalItemText(view.IntervalIndex));
  if (v <= 0) {
    const platform::TModalResult answer = Host_.Confirm(kNoIntervalQuestion, platform::TConfirmKind::YesNo);
    if (answer == platform::TModalResult::No) return;
    // The session ended while the question was open: the edits stay unsaved.
    if (answer == platform::TModalResult::None && SessionEnding) return;
  }
  Domain = view.Domain;
  Token = view.Token;
  UpdateNotificationsEnabled = view.Notification;
  UpdateInterval = v;
  WriteSettings();
  UpdateBadge();
  RefreshTrayHint(LastUpdate);
  HideWindow();
  ResetTimer();
  PollNetworkUpdate();
}

void TMainForm::CancelBtnClick()
{
  HideWindow();
  LoadControls();
  ResetTimer();
  PollNetworkUpdate();
}

bool TMainForm::WMQueryEndSession()
{
  SessionEnding = true;
  NetworkUpdates_.Cancel();
  bool canClose = true;
  FormCloseQuery(canClose);
  return canClose;
}

void TMainForm::WMEndSession(bool Ending) { SessionEnding = Ending; }

// ---- Updates ---------------------------------------------------------------

void TMainForm::ExecuteThreadedUpdate(const std::string& D, const std::string& T)
{
  // Fixed when the update starts, as the domain and the token are.
  TUpdateCalls calls = Options_;
  const bool withIPv6 = UpdateIPv6;
  std::weak_ptr<bool> alive = Alive_;
  std::shared_ptr<platform::IMainThreadPoster> poster = Host_.Poster();
  platform::IFormHost* host = &Host_;
  TMainForm* self = this;
  Host_.Timer().SetEnabled(false);
  NetworkUpdates_.Started();
  try {
    Host_.StartWorker([calls = std::move(calls), withIPv6, d = D, t = T, alive, poster, host, self]() noexcept {
      // Nothing may leave the worker: an escaping exception would end the process.
      std::optional<TUpdateResult> outcome;
      try {
        outcome = UpdateAsSet(d, t, withIPv6, calls);
      } catch (...) {
        outcome.reset();  // no outcome: nothing is applied, but the timer comes back as after one
      }
      try {
        poster->Post([alive, host, self, outcome = std::move(outcome)] {
          // Checked on the main thread, where the window is destroyed.
          if (alive.expired()) return;
          std::optional<std::string> followUp = self->NetworkUpdates_.Ended();
          if (outcome)
            platform::CallGuarded(*host, [&] { self->ApplyUpdateResult(*outcome); });
          else
            platform::CallGuarded(*host, [&] { self->ResetTimer(); });
          platform::CallGuarded(*host, [&] { self->UpdateEnded(followUp); });
        });
      } catch (...) {
        // Not even the hand-over could be made: nothing more can be done from this thread.
      }
    });
  } catch (...) {
    // No thread: timed updates go on; the error is still shown.
    NetworkUpdates_.Ended();
    ResetTimer();
    UpdateTrayIconHint(LastUpdate);
    throw;
  }
  UpdateTrayIconHint(LastUpdate);
}

void TMainForm::UpdateEnded(const std::optional<std::string>& FollowUp)
{
  UpdateTrayIconHint(LastUpdate);
  if (FollowUp && !SessionEnding) {
    Log(*FollowUp);
    ExecuteThreadedUpdate(Domain, Token);
    return;
  }
  PollNetworkUpdate();
}

void TMainForm::ApplyUpdateResult(const TUpdateResult& Outcome)
{
  const bool successful = Outcome.Result.Successful;
  const bool didUpdate = Outcome.Result.DidUpdate;
  if (successful && IsTimeStampUnset(LastUpdate)) {
    LastUpdate = Host_.Now();
    Log("Setting first TimeStamp [" + IfEmpty(TimeStampToText(LastUpdate), "Unknown") + "]");
  }
  // The stamp follows every change, whether or not the user wants to hear of it.
  if (didUpdate) LastUpdate = Host_.Now();
  ResetTimer();
  // After the timer's re-arm: a retry comes only before its next tick.
  const bool retryAllowed = RetryFailedUpdates && UpdateInterval > 0;
  const std::optional<uint64_t> retry =
      NetworkUpdates_.AttemptEnded(!Outcome.Successful && Outcome.Retryable, retryAllowed, TimerDue());
  // Within a series of sooner retries only its first failure and the outcome that ends it are told.
  const bool midSeries = RetrySeries_ && !successful && retry;
  RetrySeries_ = !successful && retry;
  if ((!successful || didUpdate) && UpdateNotificationsEnabled && !midSeries) {
    if (Host_.TrayAvailable()) {
      Host_.ShowBalloon(kApplicationTitle, Outcome.Description, Outcome.BalloonType);
    } else {
      Host_.Notify(kApplicationTitle, Outcome.Description, Outcome.BalloonType);
    }
  }
  LastAttemptFailed_ = !successful;
  UpdateBadge();
  LastCheck_ = CheckLine(Outcome, retry);
  UpdateTrayIconHint(LastUpdate);
}

std::string TMainForm::CheckLine(const TUpdateResult& Outcome, std::optional<uint64_t> Retry)
{
  const TTimeStamp now = Host_.Now();
  const std::string when = ShortTimeText(now);
  if (Outcome.Successful) {
    const std::string addresses = ReplyAddresses(Outcome.Result);
    const std::string ipv6 = Outcome.NoIPv6Address ? kNoIPv6Published : "";
    if (Outcome.Result.DidUpdate)
      return "Last check " + when + ": updated" + (addresses.empty() ? "" : " to " + addresses) + ipv6;
    return "Last check " + when + ": no change" + (addresses.empty() ? "" : " (" + addresses + ")") + ipv6;
  }
  std::string line =
      "Last attempt " + when + " failed: " + (Outcome.Cause.empty() ? FirstLine(Outcome.Description) : Outcome.Cause);
  if (Retry) {
    const uint64_t wait = *Retry - Host_.MonotonicMSecs();
    line += kNextTry + ShortTimeText(Later(now, wait));
    Log("Retrying in " + std::to_string((wait + 999) / 1000) + " s.");
  }
  return line;
}

void TMainForm::UpdateTrayIconHint(const TTimeStamp& Stamp)
{
  Log("Setting TrayIcon hint.");
  RefreshTrayHint(Stamp);
}

void TMainForm::RefreshTrayHint(const TTimeStamp& Stamp)
{
  std::string hint =
      std::string(kApplicationTitle) + "\r\n" + "Last update: " + IfEmpty(TimeStampToText(Stamp), "Unknown");
  const std::string& check = NetworkUpdates_.Busy() ? std::string(kUpdatingLine)
                             : !SetUp()                ? std::string(kNotSetUpLine)
                                                       : LastCheck_;
  if (!check.empty()) hint += "\r\n" + check;
  if (hint != Host_.TrayHint()) Host_.SetTrayHint(hint);
  // Without a tray the window's status line tells what the tooltip would.
  const std::string status = Host_.TrayAvailable() ? std::string() : hint.substr(hint.find("\r\n") + 2);
  if (status != StatusText_) {
    StatusText_ = status;
    Host_.SetStatusText(status);
  }
}

void TMainForm::ResetTimer()
{
  // A hand-edited interval too long for the timer takes the longest period it holds: a wrapped one could hammer the service.
  const uint32_t period =
      UpdateInterval > 0
          ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{static_cast<uint32_t>(UpdateInterval)} * 60'000u,
                                                     platform::kLongestTimerPeriod))
          : static_cast<uint32_t>(UpdateInterval) * 60'000u;
  platform::ITimer& timer = Host_.Timer();
  // The countdown starts afresh only where the timer rules say it does.
  const bool fresh = !timer.Enabled() || timer.Interval() != period;
  timer.SetInterval(period);
  // A zero period means no timer at all, never one that spins.
  timer.SetEnabled(UpdateInterval > 0 && period != 0);
  if (fresh && timer.Enabled()) TimerStartedAt_ = Host_.MonotonicMSecs();
}

// ---- Settings file and controls ----------------------------------------------

void TMainForm::ReadSettings() { ReadSettingsFile(SettingsPath(), Host_, LastRead_); }

void TMainForm::WriteSettings() { WriteSettingsFile(SettingsPath(), Host_, LastRead_); }

void TMainForm::WriteSettingsSoon() { RunOnceSoon(WritePending_, &TMainForm::WriteSettings); }

void TMainForm::RunOnceSoon(bool& Pending, void (TMainForm::*Call)())
{
  if (Pending) return;
  Pending = true;
  RunSoon([this, &Pending, Call] {
    Pending = false;
    (this->*Call)();
  });
}

void TMainForm::RunSoon(std::function<void()> Call)
{
  std::weak_ptr<bool> alive = Alive_;
  platform::IFormHost* host = &Host_;
  Host_.Poster()->Post([alive, host, call = std::move(Call)] {
    if (alive.expired()) return;
    platform::CallGuarded(*host, call);
  });
}

void TMainForm::FillIntervalList()
{
  for (size_t i = 0; i <= Intervals.size(); ++i) Host_.AddIntervalItem(IntervalItemText(static_cast<int>(i)));
}

void TMainForm::LoadControls()
{
  const int p = IndexOfByte(Intervals, UpdateInterval);
  Host_.SetSettingsView({.Domain = Domain,
                         .Token = Token,
                         .Notification = UpdateNotificationsEnabled,
                         .IntervalIndex = p >= 0 ? p + 1 : -1});
}
