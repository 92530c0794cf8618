#pragma once
// Strings that held a secret wiped before their memory goes back to the heap.
#include <cstddef>

// Overwrites every character a string's buffer holds, spare capacity included,
// before the memory goes back to the heap; the writes are not optimised away.
template <typename TString>
void SecureWipe(TString& Text)
{
  Text.resize(Text.capacity());
  volatile auto* p = Text.data();
  for (size_t i = 0; i < Text.size(); ++i) p[i] = 0;
  Text.clear();
}

// Wipes the string it watches when it goes out of scope, on every path.
template <typename TString>
class TWipeOnExit {
 public:
  explicit TWipeOnExit(TString& Text) : Text_(Text) {}
  ~TWipeOnExit() { SecureWipe(Text_); }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  TString& Text_;
};
