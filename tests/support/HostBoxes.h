#pragma once
// What a test does to a host's message box, and what it saw of it.
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace contract {

enum class TBoxStep { Ok, Cancel, Yes, No, Escape, CloseBox, SessionEnds };
enum class TIcon { None, Info, Warning, Error };

struct TBox {
  std::string Caption;
  std::string Text;
  std::vector<platform::TModalResult> Buttons;  // in the order Ok, Cancel, Yes, No
};

}  // namespace contract
