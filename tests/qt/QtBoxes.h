#pragma once
// Acts on the Qt backend's message boxes while they are open, as a user would.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "support/HostBoxes.h"

namespace qtboxes {

inline contract::TBox Describe(const QMessageBox& Box)
{
  contract::TBox seen{Box.windowTitle().toStdString(), Box.text().toStdString(), {}};
  const std::pair<QMessageBox::StandardButton, platform::TModalResult> order[] = {
      {QMessageBox::Ok, platform::TModalResult::Ok},
      {QMessageBox::Cancel, platform::TModalResult::Cancel},
      {QMessageBox::Yes, platform::TModalResult::Yes},
      {QMessageBox::No, platform::TModalResult::No}};
  for (const auto& [button, result] : order)
    if (Box.standardButtons() & button) seen.Buttons.push_back(result);
  return seen;
}

// One step on the open box; SessionEnds runs OnSessionEnd.
inline void Act(QMessageBox& Box, contract::TBoxStep Step, const std::function<void()>& OnSessionEnd)
{
  using S = contract::TBoxStep;
  auto click = [&Box](QMessageBox::StandardButton Button) {
    if (QAbstractButton* b = Box.button(Button)) QTest::mouseClick(b, Qt::LeftButton);
  };
  switch (Step) {
    case S::Ok: click(QMessageBox::Ok); break;
    case S::Cancel: click(QMessageBox::Cancel); break;
    case S::Yes: click(QMessageBox::Yes); break;
    case S::No: click(QMessageBox::No); break;
    case S::Escape: QTest::keyClick(Box.focusWidget() ? Box.focusWidget() : &Box, Qt::Key_Escape); break;
    // What the window manager's close button or Alt+F4 delivers.
    case S::CloseBox: Box.windowHandle()->close(); break;
    case S::SessionEnds: OnSessionEnd(); break;
  }
}

// Runs Call inside the application's loop; each box that opens is recorded in Boxes and
// given the next step, one step per look. The loop ends when Call returns or the program ends.
inline int WithBoxes(std::vector<contract::TBoxStep> Steps, const std::function<void()>& Call,
                     std::vector<contract::TBox>& Boxes, const std::function<void()>& OnSessionEnd)
{
  std::deque<contract::TBoxStep> steps(Steps.begin(), Steps.end());
  QPointer<QMessageBox> last;
  QTimer watcher;
  watcher.setInterval(20);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    if (box != last) {
      last = box;
      Boxes.push_back(Describe(*box));
    }
    if (steps.empty()) return;
    const contract::TBoxStep step = steps.front();
    steps.pop_front();
    Act(*box, step, OnSessionEnd);
  });
  watcher.start();
  // A box that nobody answers must not hang the run.
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->hide();
    QCoreApplication::exit(2);
  });
  limit.start(20'000);
  // Inside the application's own loop: a box cannot run once the program's loop was told to end.
  QTimer::singleShot(0, [&Call] {
    Call();
    QCoreApplication::exit(0);
  });
  return QCoreApplication::exec();
}

}  // namespace qtboxes
