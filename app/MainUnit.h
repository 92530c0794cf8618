#pragma once
// The main unit: the settings variables, the text helpers the form uses and TMainForm.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/SettingsFile.h"
#include "app/UpdateSchedule.h"
#include "platform/Platform.h"
#include "support/TimeStamp.h"
#include "update/TavikUtils.h"

// ---- Settings variables: main thread only --------------------------------
extern std::string Domain;
extern std::string Token;  // plain only in memory
extern int32_t UpdateInterval;  // minutes; 0 or less: no timed updates
extern bool UpdateNotificationsEnabled;
extern TTimeStamp LastUpdate;
// Update at start, after the system resumes or the network comes back (opt-in).
extern bool UpdateOnNetworkChange;
// Try a failed update again after 1, 2, 4 ... minutes (opt-in).
extern bool RetryFailedUpdates;
// Publish this machine's IPv6 address with every update (opt-in).
extern bool UpdateIPv6;
// The first wait of a retry series: a minute, unless the service section of an owner-only file shortens it (tests).
extern uint64_t FirstRetryWaitMSecs;
// True while the desktop session is ending: closing needs no confirmation.
extern bool SessionEnding;

inline constexpr std::array<uint8_t, 7> Intervals{5, 10, 15, 30, 60, 120, 240};

// Position of the first entry equal to Value, or -1.
int IndexOfByte(std::span<const uint8_t> List, int64_t Value);

// ---- Text helpers ----------------------------------------------------------
std::string IfEmpty(std::string_view Text, std::string_view Default);
// The stamp in the user's short date and long time formats; empty when unset.
std::string TimeStampToText(const TTimeStamp& Stamp);
// The stamp's time of day in the user's short time format.
std::string ShortTimeText(const TTimeStamp& Stamp);
bool IsTimeStampUnset(const TTimeStamp& Stamp);

// ---- The main window ------------------------------------------------------

// The update calls run on the worker are the real ones unless a test swaps them.
struct TMainFormOptions : TUpdateCalls {
  std::filesystem::path SettingsPath;   // empty: SettingsFilePath(Host.ExecutablePath())
  std::filesystem::path AutoStartDir;   // empty: AutoStartFolder()
};

// The program's one window: settings controls, tray icon, menu and timer,
// driven through the backend's IFormHost. Every handler runs on the main thread.
class TMainForm final : public platform::IFormEvents {
 public:
  explicit TMainForm(platform::IFormHost& Host, TMainFormOptions Options = {});
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Form events.
  void FormCreate() override;
  void FormDestroy() override;
  void FormShow() override;
  void FormHide() override;
  void Close() override;  // the close protocol: close query, then Terminate
  void FormRestore() override;
  void ShowIfNoTray() override;
  void TrayAvailabilityChange() override;

  // Tray icon and menu.
  void SettingsClick() override;
  void TrayIconDblClick() override;
  void QuitClick() override;
  void EnabledClick() override;
  void DisabledClick() override;
  void ForceupdateClick() override;
  void OpenLogClick() override;
  void UpdateIPv6Click() override;
  void UpdateOnNetworkChangeClick() override;
  void RetryFailedUpdatesClick() override;

  void TimerTimer() override;
  void SystemResumed() override;
  void NetworkUp() override;
  void IPv6AddressChanged() override;
  void NetworkTimerTimer() override;
  void SaveBtnClick() override;
  void CancelBtnClick() override;

  // The end of the desktop session. WMQueryEndSession's result is the reply
  // (true: the session may end).
  bool WMQueryEndSession() override;
  void WMEndSession(bool Ending) override;

 private:
  void FormCloseQuery(bool& CanClose);
  // Starts the update LogLine names, or notes it to follow the exchange that runs.
  void RequestUpdate(const std::string& LogLine);
  void ExecuteThreadedUpdate(const std::string& D, const std::string& T);
  // An exchange ended, with or without an outcome: what was asked meanwhile follows.
  void UpdateEnded(const std::optional<std::string>& FollowUp);
  void ApplyUpdateResult(const TUpdateResult& Outcome);
  void UpdateTrayIconHint(const TTimeStamp& Stamp);
  // The tooltip and the status line without a log line: for a tray that comes or goes, which others can cause at will.
  void RefreshTrayHint(const TTimeStamp& Stamp);
  void ResetTimer();
  void ReadSettings();
  void WriteSettings();
  // Writes once the calls queued now have run: a burst of menu ticks writes the file once, with the last state.
  void WriteSettingsSoon();
  // Runs Call on the main thread after the calls queued now, unless the window is gone by then.
  void RunSoon(std::function<void()> Call);
  // The same for Call, once however often it is asked for before it runs.
  void RunOnceSoon(bool& Pending, void (TMainForm::*Call)());
  void OpenLog();
  void FillIntervalList();
  void ApplyNetworkWatch();
  void NetworkEvent();
  // Starts the update that events or a retry made due, once nothing stands in its way.
  void PollNetworkUpdate();
  // When the regular timer ticks next, on the monotonic clock; nullopt while it is stopped.
  std::optional<uint64_t> TimerDue() const;
  // The tooltip's line for the latest attempt, and when it is tried again (monotonic), if it is.
  std::string CheckLine(const TUpdateResult& Outcome, std::optional<uint64_t> Retry);
  void LoadControls();
  // Domain and token are both set.
  bool SetUp() const;
  // The icon's badge: set-up while not set up, else the latest attempt's.
  void UpdateBadge();
  // The settings are open for editing: always on a tray; without one, once a control changed.
  bool EditingSettings() const;
  // Hides to the tray, or minimises to the taskbar when there is no tray.
  void HideWindow();
  std::filesystem::path SettingsPath() const;
  std::filesystem::path AutoStartDir() const;

  platform::IFormHost& Host_;
  mutable TMainFormOptions Options_;  // SettingsPath filled in at the first use
  // Minimised in place of hiding: the taskbar entry is the way back.
  bool MinimizedToTaskbar_ = false;
  // Expires when the window is being destroyed; late outcomes are dropped.
  std::shared_ptr<bool> Alive_ = std::make_shared<bool>(true);
  // The tooltip's line for the latest attempt; empty before the first.
  std::string LastCheck_;
  bool LastAttemptFailed_ = false;
  // The latest attempt failed and a sooner retry follows it.
  bool RetrySeries_ = false;
  // The controls as the window opened with them.
  platform::TSettingsView OpenedView_;
  // What the window's status line shows.
  std::string StatusText_;
  bool WritePending_ = false;
  bool OpenLogPending_ = false;
  uint64_t TimerStartedAt_ = 0;  // monotonic start of the regular timer's countdown
  TUpdateSchedule NetworkUpdates_;
  TSettingsFileState LastRead_;  // what the last read of the settings file found
};

extern TMainForm* MainForm;
