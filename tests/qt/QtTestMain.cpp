#include <QApplication>
#include <gtest/gtest.h>

// The widgets and the event loop need one application object for the whole run.
int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  // No display needed, also when the test list is read at build time.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
