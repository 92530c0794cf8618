#pragma once
// A choice between two texts by a condition.
#include <string>
#include <string_view>

std::string Iff(bool Condition, std::string_view WhenTrue, std::string_view WhenFalse);
