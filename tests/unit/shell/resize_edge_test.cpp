#include "shell/core/resize_edge.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using shell::ResizeEdge;

struct Case {
  double x;
  double y;
  std::optional<ResizeEdge> edge;
};

// An 800 × 600 client area: the 6 px band along each edge, corners reaching 16 px along both.
TEST(ResizeEdgeTest, TheBandAndItsCornersAlongEachEdge) {
  const Case cases[] = {
      {400, 300, std::nullopt},  // inside
      {6, 300, std::nullopt},    // just past the left band
      {400, 0, ResizeEdge::North},
      {400, 599, ResizeEdge::South},
      {0, 300, ResizeEdge::West},
      {799, 300, ResizeEdge::East},
      {794, 300, ResizeEdge::East},  // the band's inner pixel
      {0, 0, ResizeEdge::NorthWest},
      {15, 2, ResizeEdge::NorthWest},  // the corner reaches along the top edge
      {16, 2, ResizeEdge::North},
      {2, 15, ResizeEdge::NorthWest},  // and down the left edge
      {799, 0, ResizeEdge::NorthEast},
      {2, 590, ResizeEdge::SouthWest},
      {790, 598, ResizeEdge::SouthEast},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::resize_edge(c.x, c.y, 800, 600), c.edge) << c.x << ", " << c.y;
  }
}

}  // namespace
