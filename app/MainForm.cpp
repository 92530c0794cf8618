#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "app/MainUnit.h"
#include "app/SettingsFile.h"
#include "platform/ErrorHandler.h"
#include "support/LogUtil.h"
#include "support/PathText.h"
#include "support/RegistryAutoStart.h"

TMainForm* MainForm = nullptr;

namespace {

constexpr char kExitQuestion[] = "Do you really want to exit?";
constexpr char kNoIntervalQuestion[] =
    "You have not selected an update interval, no automatic updates will be performed! Continue?";
constexpr char kNoUpdateItem[] = "No update";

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
    : Host(Host),
      Options(std::move(Options)),
      NetworkUpdates(Host.NetworkTimer(), [&Host] { return Host.MonotonicMSecs(); })
{
}

TMainForm::~TMainForm() = default;

std::filesystem::path TMainForm::SettingsPath() const
{
  return Options.SettingsPath.empty() ? SettingsFilePath(PathFromUtf8(Host.ExecutablePath())) : Options.SettingsPath;
}

std::filesystem::path TMainForm::AutoStartDir() const
{
  return Options.AutoStartDir.empty() ? AutoStartFolder() : Options.AutoStartDir;
}

// ---- Form events -----------------------------------------------------------

void TMainForm::FormCreate()
{
  FillIntervalList();
  ReadSettings();
  UpdateTrayIconHint(LastUpdate);
  LoadControls();
  Host.SetAutoStartChecked(IsAutoStartEnabled(kApplicationTitle, AutoStartDir()));
  Host.SetUpdateOnNetworkChangeChecked(UpdateOnNetworkChange);
  ApplyNetworkWatch();
  ResetTimer();
}

void TMainForm::FormDestroy()
{
  Alive.reset();
  if (UpdateOnNetworkChange) Host.WatchNetworkChanges(false);
  NetworkUpdates.Cancel();
  Log("Application terminating...");
  WriteSettings();
}

void TMainForm::FormShow() { Host.SetTrayVisible(false); }

void TMainForm::FormHide() { Host.SetTrayVisible(true); }

void TMainForm::FormCloseQuery(bool& CanClose)
{
  if (SessionEnding) {
    CanClose = true;
    return;
  }
  if (Host.Confirm(kExitQuestion, platform::TConfirmKind::OkCancel) == platform::TModalResult::Cancel)
    CanClose = false;
}

void TMainForm::Close()
{
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose) Host.Terminate();
}

void TMainForm::FormRestore()
{
  // A window the user minimised while editing comes back as it was.
  if (!MinimizedToTaskbar) return;
  TrayIconDblClick();
}

void TMainForm::ShowIfNoTray()
{
  if (!Host.TrayAvailable()) TrayIconDblClick();
}

void TMainForm::TrayAvailabilityChange()
{
  const bool available = Host.TrayAvailable();
  if (available && MinimizedToTaskbar) {
    // The new tray takes over: the minimised window was hidden in all but name.
    MinimizedToTaskbar = false;
    Host.Hide();
  } else if (!available && !Host.Visible()) {
    // The icon is gone with its tray: the taskbar keeps the program reachable.
    MinimizedToTaskbar = true;
    Host.Minimize();
  }
}

void TMainForm::HideWindow()
{
  MinimizedToTaskbar = !Host.TrayAvailable();
  if (MinimizedToTaskbar) {
    Host.Minimize();
  } else {
    Host.Hide();
  }
}

// ---- Tray icon and menu ----------------------------------------------------

void TMainForm::SettingsClick()
{
  MinimizedToTaskbar = false;
  Host.Timer().SetEnabled(false);
  Host.Show();
}

void TMainForm::TrayIconDblClick() { SettingsClick(); }

void TMainForm::QuitClick() { Close(); }

void TMainForm::EnabledClick()
{
  Host.SetAutoStartChecked(true);
  SetAutoStart(Host.ExecutablePath(), kApplicationTitle, true, AutoStartDir());
}

void TMainForm::DisabledClick()
{
  Host.SetAutoStartChecked(false);
  SetAutoStart(Host.ExecutablePath(), kApplicationTitle, false, AutoStartDir());
}

void TMainForm::ForceupdateClick()
{
  Log("Performing forced update.");
  ExecuteThreadedUpdate(Domain, Token);
}

void TMainForm::UpdateOnNetworkChangeClick()
{
  UpdateOnNetworkChange = !UpdateOnNetworkChange;
  Host.SetUpdateOnNetworkChangeChecked(UpdateOnNetworkChange);
  ApplyNetworkWatch();
}

void TMainForm::TimerTimer()
{
  Log("Performing timed update.");
  ExecuteThreadedUpdate(Domain, Token);
}

// ---- Updates after wake-up or reconnect -------------------------------------------

void TMainForm::ApplyNetworkWatch()
{
  // Off means off: no watch, no timer armed.
  if (!UpdateOnNetworkChange) NetworkUpdates.Cancel();
  Host.WatchNetworkChanges(UpdateOnNetworkChange);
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

void TMainForm::NetworkEvent()
{
  if (!UpdateOnNetworkChange || SessionEnding || !Alive) return;
  NetworkUpdates.Event();
  PollNetworkUpdate();
}

void TMainForm::NetworkTimerTimer() { PollNetworkUpdate(); }

void TMainForm::PollNetworkUpdate()
{
  // Like the timer, it waits while the settings window is open.
  if (!NetworkUpdates.Poll(UpdatesRunning > 0 || Host.Visible())) return;
  Log("Performing update after wake-up or reconnect.");
  ExecuteThreadedUpdate(Domain, Token);
}

// ---- Settings window -------------------------------------------------------

void TMainForm::SaveBtnClick()
{
  const int32_t v = IntervalFromText(Host.IntervalText());
  if (v <= 0) {
    const platform::TModalResult answer = Host.Confirm(kNoIntervalQuestion, platform::TConfirmKind::YesNo);
    if (answer == platform::TModalResult::No) return;
    // The session ended while the question was open: the edits stay unsaved.
    if (answer == platform::TModalResult::None && SessionEnding) return;
  }
  Domain = Host.DomainText();
  Token = Host.TokenText();
  UpdateNotificationsEnabled = Host.NotificationChecked();
  UpdateInterval = v;
  WriteSettings();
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
  NetworkUpdates.Cancel();
  bool canClose = true;
  FormCloseQuery(canClose);
  return canClose;
}

void TMainForm::WMEndSession(bool Ending) { SessionEnding = Ending; }

// ---- Updates ---------------------------------------------------------------

void TMainForm::ExecuteThreadedUpdate(const std::string& D, const std::string& T)
{
  auto update = Options.Update ? Options.Update : UpdateDomain;
  std::weak_ptr<bool> alive = Alive;
  std::shared_ptr<platform::IMainThreadPoster> poster = Host.Poster();
  platform::IFormHost* host = &Host;
  TMainForm* self = this;
  // Only an update that will tell its end, also without an outcome, holds back those that events bring.
  const bool counted = UpdateOnNetworkChange;
  Host.Timer().SetEnabled(false);
  Host.StartWorker([update = std::move(update), d = D, t = T, alive, poster, host, self, counted] {
    std::optional<TUpdateResult> outcome;
    try {
      outcome = update(d, t);
    } catch (...) {
      if (!counted) return;  // no outcome: nothing is applied
    }
    poster->Post([alive, host, self, counted, outcome = std::move(outcome)] {
      // Checked on the main thread, where the window is destroyed.
      if (alive.expired()) return;
      if (counted) --self->UpdatesRunning;
      if (outcome) platform::CallGuarded(*host, [&] { self->ApplyUpdateResult(*outcome); });
      // An update held back by this one follows now.
      if (counted) platform::CallGuarded(*host, [&] { self->PollNetworkUpdate(); });
    });
  });
  if (counted) ++UpdatesRunning;
}

void TMainForm::ApplyUpdateResult(const TUpdateResult& Outcome)
{
  const bool successful = Outcome.Result.Successful;
  const bool didUpdate = Outcome.Result.DidUpdate;
  if (successful && IsTimeStampUnset(LastUpdate)) {
    LastUpdate = Host.Now();
    Log("Setting first TimeStamp [" + IfEmpty(TimeStampToText(LastUpdate), "Unknown") + "]");
  }
  if ((!successful || didUpdate) && UpdateNotificationsEnabled) {
    if (didUpdate) LastUpdate = Host.Now();
    if (Host.TrayAvailable()) {
      Host.ShowBalloon(kApplicationTitle, Outcome.Description, Outcome.BalloonType);
    } else {
      Host.Notify(kApplicationTitle, Outcome.Description, Outcome.BalloonType);
    }
  }
  UpdateTrayIconHint(LastUpdate);
  ResetTimer();
}

void TMainForm::UpdateTrayIconHint(const TTimeStamp& Stamp)
{
  Log("Setting TrayIcon hint.");
  const std::string hint =
      std::string(kApplicationTitle) + "\r\n" + "Last update: " + IfEmpty(TimeStampToText(Stamp), "Unknown");
  if (hint != Host.TrayHint()) Host.SetTrayHint(hint);
}

void TMainForm::ResetTimer()
{
  // Unsigned 32-bit on purpose: huge hand-edited intervals wrap as they always did.
  const uint32_t period = static_cast<uint32_t>(UpdateInterval) * 60'000u;
  Host.Timer().SetInterval(period);
  // A zero period never ticks on the original platform; here it would spin.
  Host.Timer().SetEnabled(UpdateInterval > 0 && period != 0);
}

// ---- Settings file and controls ----------------------------------------------

void TMainForm::ReadSettings() { ReadSettingsFile(SettingsPath(), Host); }

void TMainForm::WriteSettings() { WriteSettingsFile(SettingsPath(), Host); }

void TMainForm::FillIntervalList()
{
  Host.AddIntervalItem(kNoUpdateItem);
  for (const uint8_t minutes : Intervals) Host.AddIntervalItem(std::to_string(minutes));
}

void TMainForm::LoadControls()
{
  Host.SetDomainText(Domain);
  Host.SetTokenText(Token);
  Host.SetNotificationChecked(UpdateNotificationsEnabled);
  const int p = IndexOfByte(Intervals, UpdateInterval);
  Host.SetIntervalItemIndex(p >= 0 ? p + 1 : -1);
}
