// Which stored window places are used on the screens there are, and which give way to the default place.
#include <gtest/gtest.h>

#include <vector>

#include "platform/WindowPlace.h"

namespace {

using platform::TScreenRect;

// The table pins the rule by its edge cases. At left 1155 a 250 wide window has 125 columns on a
// 1280 wide screen, exactly half, and is kept; at 1200 it has 80 and is refused.
TEST(WindowPlace, AStoredPlaceIsUsedOnlyWhereTheWindowCanBeReached)
{
  const std::vector<TScreenRect> one{{0, 0, 1280, 800}};
  // Each rectangle is left, top, width, height, so the second monitor begins at 1280, where the
  // first ends.
  const std::vector<TScreenRect> two{{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
  const std::vector<TScreenRect> scaled{{0, 0, 640, 400}};  // 1280x800 at a scale of 2
  struct Case {
    const char* Name;
    TScreenRect Window;
    std::vector<TScreenRect> Screens;
    bool OnScreen;
  } cases[] = {
      {"inside", {100, 100, 250, 150}, one, true},
      {"on the second monitor", {1800, 100, 250, 150}, two, true},
      {"the second monitor is gone", {1800, 100, 250, 150}, one, false},
      {"half off the right edge", {1155, 100, 250, 150}, one, true},
      {"mostly off the right edge", {1200, 100, 250, 150}, one, false},
      {"title row above the screen", {100, -5, 250, 150}, one, false},
      {"far above", {100, -5000, 250, 150}, one, false},
      {"far to the right", {99999, 100, 250, 150}, one, false},
      {"negative left, mostly on", {-45, 100, 250, 150}, one, true},
      {"half off at scale 2", {500, 300, 250, 150}, scaled, false},
      {"inside at scale 2", {300, 200, 250, 150}, scaled, true},
      {"across two monitors, most on the second", {1200, 100, 250, 150}, two, true},
      {"no screen at all", {100, 100, 250, 150}, {}, false},
      {"largest values", {2147483647, 2147483647, 250, 150}, one, false},
      {"smallest values", {-2147483647 - 1, -2147483647 - 1, 250, 150}, one, false},
  };
  // The row at -5 is refused although 145 of its 150 rows show: a hidden top edge outweighs the
  // visible area. In the extreme rows, 2147483647 + 250 leaves the 32-bit range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(platform::PlaceIsOnScreen(c.Window, c.Screens), c.OnScreen);
  }
}

}  // namespace
