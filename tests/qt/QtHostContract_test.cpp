// The host contract on the Qt backend, in process on the offscreen platform.
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/qt/QtFormHost.h"
#include "qt/QtBoxes.h"
#include "support/HostContract.h"

namespace {

using contract::TBox;
using contract::TBoxStep;
using contract::TIcon;

// Drives a real TQtFormHost for the typed HostContract suite, turning each contract call into an
// action on the host's menu or a read of its state. Menu commands and check marks go through Item,
// which finds an action by its caption. Calls that open message boxes run inside the application's
// loop through qtboxes::WithBoxes, which leaves what it saw in Boxes.
class TQtDriver {
 public:
  static constexpr const char* kAutoStartCaption = "Start at &login";
  static constexpr bool kSessionEndReturnsFromBoxes = true;

  platform::IFormHost& Host() { return Qt_; }
  // qWait keeps processing events, so timers and queued calls fire during the wait.
  void Pump(uint32_t MSecs) { QTest::qWait(static_cast<int>(MSecs)); }

  void WithBoxes(const std::vector<TBoxStep>& Steps, const std::function<void()>& Call)
  {
    // Boxes is appended to, so a second call adds to the records of the first.
    qtboxes::WithBoxes(Steps, Call, Boxes, [this] { Qt_.EndSession(); });
  }
  std::vector<TBox> Boxes;

  std::vector<std::string> MenuCaptions()
  {
    std::vector<std::string> captions;
    for (QAction* item : Qt_.Menu().actions()) {
      // A submenu's own caption comes first, then its items, one level deep.
      captions.push_back(item->isSeparator() ? "-" : item->text().toStdString());
      if (QMenu* sub = item->menu())
        for (QAction* subItem : sub->actions()) captions.push_back(subItem->text().toStdString());
    }
    return captions;
  }
  std::string DefaultMenuCaption()
  {
    QAction* item = Qt_.Menu().defaultAction();
    return item ? item->text().toStdString() : std::string();
  }
  std::pair<bool, bool> RadioChecks() { return {Item("&Enabled")->isChecked(), Item("&Disabled")->isChecked()}; }
  void ChooseMenuItem(const std::string& Caption) { Item(Caption)->trigger(); }
  bool NetworkCheck() { return Item("&Update at start, after wake-up or reconnect")->isChecked(); }
  bool IPv6Check() { return Item("Also update the IPv6 &address")->isChecked(); }
  bool RetryCheck() { return Item("&Retry failed updates sooner")->isChecked(); }
  bool TrayVisible() { return Qt_.TrayVisible(); }
  bool TrayWarning() { return Qt_.TrayWarning(); }
  std::string IntervalText() { return Qt_.IntervalText(); }
  std::vector<std::string> StatusLines()
  {
    const QString shown = QString::fromStdString(Qt_.StatusLine());
    std::vector<std::string> lines;
    // Splitting an empty string would give one empty line, so an empty status gives no lines
    // instead.
    if (!shown.isEmpty())
      for (const QString& line : shown.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    return lines;
  }

  static std::vector<int> TrayIconSizes() { return {16, 22, 24, 32, 48, 64, 128, 256}; }
  std::string TrayIconImage(int Size)
  {
    const QImage image = Qt_.TrayIconShown().pixmap(Size, Size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The length is passed because pixel data may hold zero bytes. At four bytes a pixel, a 16 by
    // 16 image gives 1024 bytes.
    return std::string(reinterpret_cast<const char*>(image.constBits()), static_cast<size_t>(image.sizeInBytes()));
  }

  int BalloonsSent() { return Qt_.BalloonsSent(); }
  TIcon LastBalloonIcon()
  {
    switch (Qt_.LastBalloonIcon()) {
      case QSystemTrayIcon::Information: return TIcon::Info;
      case QSystemTrayIcon::Warning: return TIcon::Warning;
      case QSystemTrayIcon::Critical: return TIcon::Error;
      default: return TIcon::None;
    }
  }

 private:
  // Captions must match in full, including the & of the shortcut.
  QAction* Item(const std::string& Caption)
  {
    for (QAction* item : Qt_.Menu().findChildren<QAction*>())
      if (item->text().toStdString() == Caption) return item;
    // A submenu can list actions that are not its QObject children, which findChildren misses.
    for (QMenu* sub : Qt_.Menu().findChildren<QMenu*>())
      for (QAction* item : sub->actions())
        if (item->text().toStdString() == Caption) return item;
    ADD_FAILURE() << "no menu item " << Caption;
    // ADD_FAILURE does not stop the test, and callers dereference the result, so some action must
    // be returned. This needs a menu that is not empty.
    return Qt_.Menu().actions().front();
  }

  platform::TQtFormHost Qt_;
};

}  // namespace

namespace contract {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, HostContract, ::testing::Types<TQtDriver>);
}
