// The edges of an undecorated window that start a resize: a band along each edge, with corners
// that reach a little further along both of their edges so they are easy to grab.
#pragma once

#include <optional>

namespace shell {

enum class ResizeEdge { North, South, West, East, NorthWest, NorthEast, SouthWest, SouthEast };

inline constexpr int kResizeBorder = 6;   // logical pixels along each edge that start a resize
inline constexpr int kResizeCorner = 16;  // how far a corner reaches along its two edges

// The edge or corner the point (x, y) of a width × height client area lies on, if any.
std::optional<ResizeEdge> resize_edge(double x, double y, int width, int height);

}  // namespace shell
