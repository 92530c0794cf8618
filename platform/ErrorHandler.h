#pragma once
// The general error box: its text, and the handler every backend runs a failed event through.
#include <functional>
#include <string>

#include "platform/Platform.h"

namespace platform {

// The text of the general error box: the message, with "." appended when its
// last character's code is above that of ".".
std::string ErrorBoxText(const std::string& Message);

// Runs one event handler; an error escaping it is shown in one error box
// (title "Tavik DNS Updater", error icon) and the program goes on.
void CallGuarded(IFormHost& Host, const std::function<void()>& Handler);

}  // namespace platform
