#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "support/TimeStamp.h"
#include "update/TavikUtils.h"

// ---- Settings variables: main thread only --------------------------------
extern std::string Domain;
extern std::string Token;  // plain only in memory
extern int32_t UpdateInterval;  // minutes; 0 or less: no timed updates
extern bool UpdateNotificationsEnabled;
extern TTimeStamp LastUpdate;
// True while the desktop session is ending: closing needs no confirmation.
extern bool SessionEnding;

inline constexpr std::array<uint8_t, 7> Intervals{5, 10, 15, 30, 60, 120, 240};
inline constexpr char kApplicationTitle[] = "Tavik DNS Updater";

// Position of the first entry equal to Value, or -1.
int IndexOfByte(std::span<const uint8_t> List, int64_t Value);

// ---- Text helpers ----------------------------------------------------------
std::string IfEmpty(std::string_view Text, std::string_view Default);
// The stamp in the user's short date and long time formats; empty when unset.
std::string TimeStampToText(const TTimeStamp& Stamp);
bool IsTimeStampUnset(const TTimeStamp& Stamp);

// ---- The main window ------------------------------------------------------

struct TMainFormOptions {
  std::filesystem::path SettingsPath;   // empty: SettingsFilePath(Host.ExecutablePath())
  std::filesystem::path AutoStartDir;   // empty: AutoStartFolder()
  // The update call run on the worker; UpdateDomain unless a test swaps it.
  std::function<TUpdateResult(const std::string&, const std::string&)> Update;
};

// The program's one window: settings controls, tray icon, menu and timer,
// driven through the backend's IFormHost. Every handler runs on the main thread.
class TMainForm {
 public:
  explicit TMainForm(platform::IFormHost& Host, TMainFormOptions Options = {});
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Form events.
  void FormCreate();
  void FormDestroy();
  void FormShow();
  void FormHide();
  void FormCloseQuery(bool& CanClose);
  void Close();  // the close protocol: close query, then Terminate

  // Tray icon and menu.
  void SettingsClick();
  void TrayIconDblClick();
  void QuitClick();
  void EnabledClick();
  void DisabledClick();
  void ForceupdateClick();

  void TimerTimer();
  void SaveBtnClick();
  void CancelBtnClick();

  // The end of the desktop session. WMQueryEndSession's result is the reply
  // (true: the session may end).
  bool WMQueryEndSession();
  void WMEndSession(bool Ending);

  void ExecuteThreadedUpdate(const std::string& D, const std::string& T);
  void ApplyUpdateResult(const TUpdateResult& Outcome);
  void UpdateTrayIconHint(const TTimeStamp& Stamp);
  void ResetTimer();
  void ReadSettings();
  void WriteSettings();

 private:
  void FillIntervalList();
  void LoadControls();
  std::filesystem::path SettingsPath() const;
  std::filesystem::path AutoStartDir() const;

  platform::IFormHost& Host;
  mutable TMainFormOptions Options;  // SettingsPath filled in at the first use
  // Expires when the window is being destroyed; late outcomes are dropped.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

extern TMainForm* MainForm;
