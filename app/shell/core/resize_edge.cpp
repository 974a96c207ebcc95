/*
 * Turns a pointer position into the edge or corner it would resize, testing the border bands first
 * and then widening them into corners.
 */
#include "shell/core/resize_edge.h"

namespace shell {

std::optional<ResizeEdge> resize_edge(double x, double y, int width, int height) {
  const bool near_left = x < kResizeBorder, near_right = x >= width - kResizeBorder;
  const bool near_top = y < kResizeBorder, near_bottom = y >= height - kResizeBorder;
  if (!near_left && !near_right && !near_top && !near_bottom) return std::nullopt;
  // At 800 × 600, (10, 3) is in the top band and within 16 of the left, so it gives NorthWest;
  // (10, 10) is in no band and gives none.
  const bool left = near_left || ((near_top || near_bottom) && x < kResizeCorner);
  const bool right = near_right || ((near_top || near_bottom) && x >= width - kResizeCorner);
  const bool top = near_top || ((near_left || near_right) && y < kResizeCorner);
  const bool bottom = near_bottom || ((near_left || near_right) && y >= height - kResizeCorner);
  if (top && left) return ResizeEdge::NorthWest;
  if (top && right) return ResizeEdge::NorthEast;
  if (bottom && left) return ResizeEdge::SouthWest;
  if (bottom && right) return ResizeEdge::SouthEast;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  if (left) return ResizeEdge::West;
  // Some band was hit, so only the right one is left.
  return ResizeEdge::East;
}

}  // namespace shell
