#include <gtest/gtest.h>

#include "update/CertificateName.h"

namespace {

TEST(CertificateName, OnlyWholeLeftmostWildcardsMatch)
{
  struct Case {
    const char* Pattern;
    const char* Host;
    bool Matches;
  } cases[] = {
      {"www.example.org", "www.example.org", true},
      {"WWW.Example.ORG", "www.example.org", true},
      {"www.example.org", "example.org", false},
      {"*.example.org", "www.example.org", true},
      {"*.example.org", "example.org", false},
      {"*.example.org", "a.b.example.org", false},
      {"*.example.org", ".example.org", false},
      {"w*.example.org", "www.example.org", false},
      {"*w.example.org", "www.example.org", false},
      {"w*w.example.org", "www.example.org", false},
      {"www.*.org", "www.example.org", false},
      {"*.org", "example.org", false},
      {"*", "localhost", false},
      {"", "", false},
      {"*.example.org", "*.example.org", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CertificateNameMatches(c.Pattern, c.Host), c.Matches) << c.Pattern << " for " << c.Host;
  }
}

}  // namespace
