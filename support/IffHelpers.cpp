// A choice between two texts by a condition.
#include "support/IffHelpers.h"

std::string Iff(bool Condition, std::string_view WhenTrue, std::string_view WhenFalse)
{
  return std::string(Condition ? WhenTrue : WhenFalse);
}
