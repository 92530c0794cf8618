#pragma once
// Test host names that resolve to 127.0.0.1 without asking any resolver.
#include <string>
#include <vector>

#include "update/HostLookup.h"

// A name under the test certificates' wildcards.
inline constexpr char kWildcardTestHost[] = "www.tavik.test";

// While it lives, kWildcardTestHost (and localhost) resolve to 127.0.0.1.
class TLoopbackNames {
 public:
  TLoopbackNames()
  {
    SetHostLookupForTests([](const std::string& Host) {
      std::vector<TIPv4Address> addresses;
      if (Host == kWildcardTestHost || Host == "127.0.0.1" || Host == "localhost") addresses.push_back({127, 0, 0, 1});
      return addresses;
    });
  }
  ~TLoopbackNames() { SetHostLookupForTests(nullptr); }
  TLoopbackNames(const TLoopbackNames&) = delete;
  TLoopbackNames& operator=(const TLoopbackNames&) = delete;
};
