#include "shell/core/drop_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace shell {
namespace {

std::vector<float> gaussian_kernel(double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
  float total = 0;
  for (int k = -radius; k <= radius; ++k) {
    total += kernel[static_cast<std::size_t>(k + radius)] =
        static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
  }
  for (auto& weight : kernel) weight /= total;
  return kernel;
}

// One pass of the blur over an alpha plane, along its rows or along its columns.
void blur_pass(const std::vector<float>& from, std::vector<float>& to, int width, int height,
               bool rows, const std::vector<float>& kernel) {
  const int radius = static_cast<int>(kernel.size() / 2);
  const int length = rows ? width : height, lines = rows ? height : width;
  for (int line = 0; line < lines; ++line) {
    for (int i = 0; i < length; ++i) {
      float sum = 0;
      for (int k = std::max(-radius, -i); k <= radius && i + k < length; ++k) {
        const int j = i + k;
        sum += kernel[static_cast<std::size_t>(k + radius)] *
               from[static_cast<std::size_t>(rows ? line * width + j : j * width + line)];
      }
      to[static_cast<std::size_t>(rows ? line * width + i : i * width + line)] = sum;
    }
  }
}

std::uint32_t pixel_at(const PixelImage& image, int x, int y) {
  std::uint32_t pixel;
  std::memcpy(&pixel, image.bytes.data() + static_cast<std::size_t>(y) * image.stride + x * 4u, 4);
  return pixel;
}

void set_pixel(const PixelImage& image, int x, int y, std::uint32_t pixel) {
  std::memcpy(image.bytes.data() + static_cast<std::size_t>(y) * image.stride + x * 4u, &pixel, 4);
}

// `over` composited over `under`, both premultiplied.
std::uint32_t over(std::uint32_t top, std::uint32_t under) {
  const std::uint32_t keep = 255 - (top >> 24);
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t below = (under >> shift) & 0xff;
    const std::uint32_t value = ((top >> shift) & 0xff) + (below * keep + 127) / 255;
    result |= std::min<std::uint32_t>(value, 255) << shift;
  }
  return result;
}

}  // namespace

void add_drop_shadow(PixelImage image, const Shadow& shadow) {
  const double sigma = shadow.blur / 2;
  if (!(sigma > 0) || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 4 ||
      image.bytes.size() < image.stride * static_cast<std::size_t>(image.height - 1) +
                               static_cast<std::size_t>(image.width) * 4) {
    return;
  }
  const int width = image.width, height = image.height;
  const auto kernel = gaussian_kernel(sigma);
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<float> alpha(pixels), across(pixels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      alpha[static_cast<std::size_t>(y * width + x)] =
          static_cast<float>(pixel_at(image, x, y) >> 24) / 255.f;
    }
  }
  blur_pass(alpha, across, width, height, true, kernel);
  blur_pass(across, alpha, width, height, false, kernel);

  const auto& c = shadow.color;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float a = std::clamp(alpha[static_cast<std::size_t>(y * width + x)], 0.f, 1.f) *
                      static_cast<float>(c.a) / 255.f;
      const auto channel = [a](std::uint8_t value) {
        return static_cast<std::uint32_t>(std::lround(value * a));
      };
      const std::uint32_t below = static_cast<std::uint32_t>(std::lround(a * 255)) << 24 |
                                  channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
      set_pixel(image, x, y, over(pixel_at(image, x, y), below));
    }
  }
}

}  // namespace shell
