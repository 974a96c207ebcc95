// The soft shadow an overlay's layer casts beneath its own shape, on the pixels of an image the
// backend drew the layer into.
#pragma once

#include <cstddef>
#include <span>

#include "shell/core/overlay.h"

namespace shell {

// An image of 32-bit pixels, premultiplied 0xAARRGGBB in the machine's byte order (Cairo's
// ARGB32, Qt's ARGB32_Premultiplied), rows `stride` bytes apart.
struct PixelImage {
  std::span<unsigned char> bytes;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

// Puts the shadow beneath the image's shape: its alpha blurred as a Gaussian of standard
// deviation `shadow.blur` / 2, in the shadow's colour, with the image over it. Nothing without a
// blur, or when the image's bytes cannot hold its rows.
void add_drop_shadow(PixelImage image, const Shadow& shadow);

}  // namespace shell
