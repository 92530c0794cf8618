#pragma once
// Whether a stored window place can be used on the screens there are now.
#include <algorithm>
#include <cstdint>
#include <span>

namespace platform {

struct TScreenRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TScreenRect&, const TScreenRect&) = default;
};

// True when at least half of Window, and the row its title bar sits in, lie on one of the
// work areas: a place from a monitor that is gone, or values far off, leave the window unreachable.
constexpr bool PlaceIsOnScreen(const TScreenRect& Window, std::span<const TScreenRect> WorkAreas)
{
  const int64_t area = int64_t{Window.Width} * Window.Height;
  if (area <= 0) return false;
  for (const TScreenRect& screen : WorkAreas) {
    const int64_t left = std::max<int64_t>(Window.Left, screen.Left);
    const int64_t top = std::max<int64_t>(Window.Top, screen.Top);
    const int64_t right = std::min<int64_t>(int64_t{Window.Left} + Window.Width, int64_t{screen.Left} + screen.Width);
    const int64_t bottom = std::min<int64_t>(int64_t{Window.Top} + Window.Height, int64_t{screen.Top} + screen.Height);
    if (right <= left || bottom <= top) continue;
    const bool titleRow = Window.Top >= screen.Top && Window.Top < int64_t{screen.Top} + screen.Height;
    if (titleRow && (right - left) * (bottom - top) * 2 >= area) return true;
  }
  return false;
}

}  // namespace platform
