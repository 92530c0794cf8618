// The Qt modal boxes: confirmations (a Yes/No box closes only on a choice, as on Windows) and errors.
#include <memory>

#include <QKeyEvent>
#include <QMessageBox>

#include "platform/AppTitle.h"
#include "platform/qt/QtFormHost.h"
#include "platform/qt/QtText.h"
#include "platform/qt/SettingsWindow.h"

namespace platform {

namespace {
// A Yes/No box as on Windows: only a choice closes it, neither Esc nor the close box.
class TChoiceBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* Event) override
  {
    if (Event->matches(QKeySequence::Cancel)) return;
    QMessageBox::keyPressEvent(Event);
  }
  // A choice closes the box through done(), whose own close event never reaches here.
  void closeEvent(QCloseEvent* Event) override { Event->ignore(); }
};

}  // namespace

// A box over the shown window stays above it; with the window hidden it stands alone.
QWidget* TQtFormHost::BoxOwner() const { return Visible() ? Window_.get() : nullptr; }

TModalResult TQtFormHost::Confirm(const std::string& Text, TConfirmKind Kind)
{
  const TOpenBox open(Dispatch_);
  const bool okCancel = Kind == TConfirmKind::OkCancel;
  const QString caption = QStringLiteral("Confirm");
  const std::unique_ptr<QMessageBox> owned =
      okCancel ? std::make_unique<QMessageBox>(QMessageBox::Question, caption, WithQtLineEnds(Text),
                                               QMessageBox::Ok | QMessageBox::Cancel, BoxOwner())
               : std::make_unique<TChoiceBox>(QMessageBox::Question, caption, WithQtLineEnds(Text),
                                              QMessageBox::Yes | QMessageBox::No, BoxOwner());
  QMessageBox& box = *owned;
  box.setWindowIcon(ApplicationIcon());
  if (okCancel) {
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
  } else {
    box.setDefaultButton(QMessageBox::Yes);
    // No close button where the window manager honours it; the box ignores a close anyway.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  }
  // The session's end leaves the box's loop with no button clicked: None.
  box.exec();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok: return TModalResult::Ok;
    case QMessageBox::Cancel: return TModalResult::Cancel;
    case QMessageBox::Yes: return TModalResult::Yes;
    case QMessageBox::No: return TModalResult::No;
    default: return TModalResult::None;
  }
}

void TQtFormHost::ShowError(const std::string& Text)
{
  const TOpenBox open(Dispatch_);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), WithQtLineEnds(Text), QMessageBox::Ok,
                  BoxOwner());
  box.setWindowIcon(ApplicationIcon());
  box.exec();
}

}  // namespace platform
