// The general error box's text, and handlers run so that a failure shows in that box.
#include "platform/ErrorHandler.h"

#include <exception>

namespace platform {

std::string ErrorBoxText(const std::string& Message)
{
  if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.') return Message + ".";
  return Message;
}

void CallGuarded(IFormHost& Host, const std::function<void()>& Handler)
{
  try {
    Handler();
  } catch (const std::exception& e) {
    Host.ShowError(ErrorBoxText(e.what()));
  }
}

}  // namespace platform
