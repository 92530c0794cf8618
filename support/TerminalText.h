#pragma once
// Text from outside (the service's reply, a path, an argument) made fit for a terminal.
#include <string>
#include <string_view>

// Text with every control character but the line feed written as \xNN, as the log writes them: C0, DEL,
// each byte of a C1 character (U+0080..U+009F) and each byte that starts no UTF-8 sequence.
std::string TerminalText(std::string_view Text);
