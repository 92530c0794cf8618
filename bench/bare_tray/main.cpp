// The yardstick for the footprint benchmark: a Qt program that only shows a tray icon.
#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/tavikdns-%1.png").arg(size), QSize(size, size));
  QSystemTrayIcon tray(icon);
  tray.show();
  return QApplication::exec();
}
