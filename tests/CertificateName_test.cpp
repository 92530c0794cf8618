/*
 * Checks CertificateNameMatches against a table of patterns and hosts. Letter case is ignored, and
 * a star counts only as the whole leftmost label, where it stands for exactly one label that is
 * not empty. A star needs more than one label after it, so *.org does not cover example.org. An
 * empty pattern matches nothing, not even an empty host.
 */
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
      {.Pattern = "www.example.org", .Host = "www.example.org", .Matches = true},
      {.Pattern = "WWW.Example.ORG", .Host = "www.example.org", .Matches = true},
      {.Pattern = "www.example.org", .Host = "example.org", .Matches = false},
      {.Pattern = "*.example.org", .Host = "www.example.org", .Matches = true},
      {.Pattern = "*.example.org", .Host = "example.org", .Matches = false},
      {.Pattern = "*.example.org", .Host = "a.b.example.org", .Matches = false},
      {.Pattern = "*.example.org", .Host = ".example.org", .Matches = false},
      {.Pattern = "w*.example.org", .Host = "www.example.org", .Matches = false},
      {.Pattern = "*w.example.org", .Host = "www.example.org", .Matches = false},
      {.Pattern = "w*w.example.org", .Host = "www.example.org", .Matches = false},
      {.Pattern = "www.*.org", .Host = "www.example.org", .Matches = false},
      {.Pattern = "*.org", .Host = "example.org", .Matches = false},
      {.Pattern = "*", .Host = "localhost", .Matches = false},
      {.Pattern = "", .Host = "", .Matches = false},
      {.Pattern = "*.example.org", .Host = "*.example.org", .Matches = false},
  };
  for (const Case& c : cases) {
    // The rows have no names, so a failure prints its pattern and host instead.
    EXPECT_EQ(CertificateNameMatches(c.Pattern, c.Host), c.Matches) << c.Pattern << " for " << c.Host;
  }
}

}  // namespace
