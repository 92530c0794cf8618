// Placeholder until start at logon lands.
#include "support/RegistryAutoStart.h"

std::filesystem::path AutoStartFolder() { return {}; }
void SetAutoStart(const std::string&, const std::string&, bool, const std::filesystem::path&) {}
bool IsAutoStartEnabled(const std::string&, const std::filesystem::path&) { return false; }
