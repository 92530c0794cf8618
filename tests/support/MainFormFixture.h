#pragma once
// A main window on the fake backend, with its settings file and autostart
// folder in a temporary folder and a scripted update call.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/MainUnit.h"
#include "fake/FakeHost.h"
#include "support/SettingsVariables.h"
#include "support/TempDir.h"

inline const std::string kUnknownHint = std::string(kApplicationTitle) + "\r\nLast update: Unknown";
inline const std::string kNotSetUpLine = "Not set up: open Settings to enter your domain and token";
inline constexpr char kExitQuestion[] = "Do you really want to exit?";
inline constexpr char kNoIntervalQuestion[] =
    "You have not selected an update interval, no automatic updates will be performed! Continue?";

inline TUpdateResult AddressChanged(const std::string& Ip)
{
  TUpdateResult r;
  r.Successful = true;
  r.Description = "New IPv4: " + Ip;
  r.BalloonType = bfInfo;
  r.Result.Successful = true;
  r.Result.IPv4 = Ip;
  r.Result.IPv4Exist = true;
  r.Result.DidUpdate = true;
  return r;
}

inline TUpdateResult NoChange()
{
  TUpdateResult r;
  r.Successful = true;
  r.Description = "No change";
  r.BalloonType = bfInfo;
  r.Result.Successful = true;
  r.Result.IPv4 = "192.0.2.7";
  r.Result.IPv4Exist = true;
  return r;
}

inline TUpdateResult Failure(const std::string& Description, TBalloonFlags Kind)
{
  TUpdateResult r;
  r.Description = Description;
  r.BalloonType = Kind;
  return r;
}

inline std::string HintFor(const TTimeStamp& Stamp)
{
  return std::string(kApplicationTitle) + "\r\nLast update: " + TimeStampToText(Stamp);
}

// One run of the program: create one per scenario or table case.
class TMainFormScenario {
 public:
  TMainFormScenario()
  {
    ResetSettingsVariables();
    Form = std::make_unique<TMainForm>(Host, Options());
    Host.Attach(Form.get());
  }

  ~TMainFormScenario() { Host.JoinWorkers(); }
  TMainFormScenario(const TMainFormScenario&) = delete;
  TMainFormScenario& operator=(const TMainFormScenario&) = delete;

  TMainFormOptions Options()
  {
    TMainFormOptions o;
    o.SettingsPath = IniPath();
    o.AutoStartDir = AutoStartDir();
    o.Update = [this](const std::string& D, const std::string& T) {
      std::lock_guard lock(CallsMutex);
      Calls.emplace_back(D, T);
      const auto reply = Replies.find(D);
      if (reply == Replies.end()) throw std::runtime_error("no reply scripted for " + D);
      return reply->second;
    };
    return o;
  }

  // Replaces the window with one built from these options (before Start).
  void Rebuild(TMainFormOptions O)
  {
    Form = std::make_unique<TMainForm>(Host, std::move(O));
    Host.Attach(Form.get());
  }

  std::filesystem::path IniPath() const { return Dir.Path() / "TavikDNSUpdater.ini"; }
  std::filesystem::path AutoStartDir() const { return Dir.Path() / "autostart"; }

  void Start() { Host.Create(); }

  // Starts on a desktop without a tray; the window opens by itself.
  void StartWithoutTray()
  {
    Host.StartWithoutTray();
    Start();
    Host.Fire(&TMainForm::ShowIfNoTray);
  }

  void OpenSettings() { Host.Fire(&TMainForm::SettingsClick); }

  // Opens the window, makes the entries and saves, answering nothing.
  void SaveSettings(const std::string& D, const std::string& T, const std::string& IntervalItem, bool Notify)
  {
    OpenSettings();
    Host.SetDomainText(D);
    Host.SetTokenText(T);
    Host.SelectInterval(IntervalItem);
    Host.SetNotificationChecked(Notify);
    Host.Fire(&TMainForm::SaveBtnClick);
    ASSERT_FALSE(Host.Visible()) << "the save did not finish";
  }

  // Runs the oldest pending worker and applies what it posted.
  void FinishUpdate(size_t Index = 0)
  {
    Host.RunWorker(Index);
    Host.ProcessPosted();
  }

  TTempDir Dir;
  fake::TFakeHost Host;
  std::unique_ptr<TMainForm> Form;
  std::map<std::string, TUpdateResult> Replies;  // by domain
  std::mutex CallsMutex;
  std::vector<std::pair<std::string, std::string>> Calls;  // domain and token of each update call
};
