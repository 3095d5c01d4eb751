/*
 * Applies one sizing and centring rule to each axis separately.
 */
#include "platform/window_placement.hpp"

#include <algorithm>

namespace taluvex::platform {
namespace {

// One axis: the length and where it starts.
struct Span {
  int start, length;
};

Span place(int wished, int minimum, int area_start, int area_length) {
  // The minimum is applied last, so it beats the area: wished 1200, minimum 800, area 700 gives
  // 800.
  const int length = std::max(std::min(wished, area_length), minimum);
  // With the area starting at 100, 1000 long, a length of 600 starts at 100 + 400 / 2 = 300.
  const int start = length >= area_length ? area_start : area_start + (area_length - length) / 2;
  return {start, length};
}

}  // namespace

Rectangle place_window(Size wished, Size minimum, const Rectangle& work_area) {
  const Span across = place(wished.width, minimum.width, work_area.left, work_area.width);
  const Span down = place(wished.height, minimum.height, work_area.top, work_area.height);
  return {across.start, down.start, across.length, down.length};
}

}  // namespace taluvex::platform
