#pragma once
// X11: a window brought forward for a launcher's startup id, as the window manager expects.
#include <string>

class QWidget;

// Asks the window manager to activate Window with the time stamp the launcher put into
// StartupId (..._TIME<stamp>), so that focus-stealing prevention sees the user's own request,
// and ends the launch feedback of that id. Does nothing off X11 or without a stamp in the id.
void ActivateForStartupId(QWidget& Window, const std::string& StartupId);

// The time stamp a startup id carries after "_TIME"; 0 when it has none.
unsigned long StartupIdTime(const std::string& StartupId);
