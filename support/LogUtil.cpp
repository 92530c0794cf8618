#include "support/LogUtil.h"

void Log(std::string_view) noexcept {}
