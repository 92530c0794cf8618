#pragma once
// The tray tooltip cut to a shell's limit: whole lines from the top, a last one cut between words.
#include <cstddef>
#include <string>
#include <string_view>

// Hint's "\r\n"-separated lines from the top while they fit in MaxUtf16 UTF-16 code units;
// the first that does not is cut at a blank and ends with "...", or left out when no such cut fits.
std::string FitTrayTip(std::string_view Hint, size_t MaxUtf16);
