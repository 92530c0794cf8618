// The host contract on the scripted backend the form's scenario tests use.
#include <algorithm>
#include <map>

#include "fake/FakeHost.h"
#include "support/HostContract.h"

namespace {

using contract::TBox;
using contract::TBoxStep;
using contract::TIcon;
using platform::TModalResult;

class TFakeDriver {
 public:
  static constexpr const char* kAutoStartCaption = "Start with &Windows";
  static constexpr bool kSessionEndReturnsFromBoxes = true;

  platform::IFormHost& Host() { return Fake_; }
  void Pump(uint32_t MSecs) { Fake_.Advance(MSecs); }

  // The steps are all queued in the fake before Call runs, and the boxes are read back from its
  // logs once Call has returned. Questions are added to Boxes ahead of error boxes, whichever was
  // shown first.
  void WithBoxes(const std::vector<TBoxStep>& Steps, const std::function<void()>& Call)
  {
    for (const TBoxStep step : Steps) {
      switch (step) {
        case TBoxStep::Ok: Fake_.Answer(TModalResult::Ok); break;
        case TBoxStep::Cancel: Fake_.Answer(TModalResult::Cancel); break;
        case TBoxStep::Yes: Fake_.Answer(TModalResult::Yes); break;
        case TBoxStep::No: Fake_.Answer(TModalResult::No); break;
        case TBoxStep::Escape: Fake_.Then(fake::TBoxAction::Escape); break;
        case TBoxStep::CloseBox: Fake_.Then(fake::TBoxAction::CloseBox); break;
        case TBoxStep::SessionEnds: Fake_.Then(fake::TBoxAction::SessionEnds); break;
      }
    }
    // The fake's logs grow over the driver's life, so the counts before Call mark where the new
    // entries begin: with 2 questions before and 3 after, only index 2 is added.
    const size_t questions = Fake_.Questions.size();
    const size_t errors = Fake_.ErrorBoxes.size();
    Call();
    for (size_t i = questions; i < Fake_.Questions.size(); ++i) {
      // The fake logs the kind of question, not its buttons. They are listed in the order the
      // Win32 driver uses, so that both give equal lists.
      const bool okCancel = Fake_.Questions[i].Kind == platform::TConfirmKind::OkCancel;
      Boxes.push_back({"Confirm", Fake_.Questions[i].Text,
                       okCancel ? std::vector<TModalResult>{TModalResult::Ok, TModalResult::Cancel}
                                : std::vector<TModalResult>{TModalResult::Yes, TModalResult::No}});
    }
    // An error box is closed by its one button; the fake takes no step for it.
    for (size_t i = errors; i < Fake_.ErrorBoxes.size(); ++i)
      Boxes.push_back({kApplicationTitle, Fake_.ErrorBoxes[i], {TModalResult::Ok}});
  }
  // Adds up over several WithBoxes calls; nothing in this class empties it.
  std::vector<TBox> Boxes;

  std::vector<std::string> MenuCaptions() { return fake::TFakeHost::kMenuCaptions; }
  std::string DefaultMenuCaption() { return fake::TFakeHost::kMenuCaptions.front(); }
  // Both values come from one flag, so exactly one of them is true.
  std::pair<bool, bool> RadioChecks() { return {Fake_.AutoStartEnabledChecked(), !Fake_.AutoStartEnabledChecked()}; }
  void ChooseMenuItem(const std::string& Caption) { Fake_.ChooseMenuItem(Caption); }
  bool NetworkCheck() { return Fake_.UpdateOnNetworkChangeChecked(); }
  bool TrayVisible() { return Fake_.TrayVisible(); }
  bool TrayWarning() { return Fake_.TrayWarning(); }
  std::string IntervalText() { return Fake_.IntervalText(); }
  bool IPv6Check() { return Fake_.UpdateIPv6Checked(); }
  bool RetryCheck() { return Fake_.RetryFailedUpdatesChecked(); }

  // The fake has one image per badge, standing for every size.
  static std::vector<int> TrayIconSizes() { return {16}; }
  std::string TrayIconImage(int /*Size*/)
  {
    switch (Fake_.TrayBadge()) {
      case platform::TTrayBadge::Warning: return "warning";
      case platform::TTrayBadge::SetUp: return "set up";
      case platform::TTrayBadge::None: break;
    }
    return "plain";
  }
  // The fake keeps the text as given; its lines are what a window would show.
  std::vector<std::string> StatusLines()
  {
    std::vector<std::string> lines;
    const std::string text = Fake_.StatusText();
    for (size_t from = 0; from < text.size();) {
      const size_t end = std::min(text.find('\n', from), text.size());
      std::string line = text.substr(from, end - from);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      from = end + 1;
    }
    return lines;
  }

  int BalloonsSent() { return static_cast<int>(Fake_.Balloons.size()); }
  TIcon LastBalloonIcon()
  {
    // Needs at least one balloon in the log, as back() on an empty container is undefined;
    // BalloonsSent() tells.
    switch (Fake_.Balloons.back().Kind) {
      case bfInfo: return TIcon::Info;
      case bfWarning: return TIcon::Warning;
      case bfError: return TIcon::Error;
      default: return TIcon::None;
    }
  }

 private:
  fake::TFakeHost Fake_;
};

}  // namespace

namespace contract {
// Stands inside the namespace because the macro looks up the suite's names unqualified.
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, HostContract, ::testing::Types<TFakeDriver>);
}
