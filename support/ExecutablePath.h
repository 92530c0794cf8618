#pragma once
// The running executable's path, taken once at start so that a package upgrade cannot change it.
#include <string>

// The running executable's full path, read once: at the first call, which the
// program makes at start. Later calls give the same text, also after a package
// upgrade has replaced or removed the file.
std::string ExecutablePathAtStart();

// A path the kernel reports for a replaced or removed executable ("... (deleted)"),
// without that suffix when no file of the reported name is there.
std::string WithoutDeletedSuffix(const std::string& Reported);
