/*
 * Converts between an Image's tightly packed pixel words and PNG files by way of cairo RGB24
 * surfaces. Both directions copy row by row, since cairo may pad its rows to a stride wider than
 * the pixels themselves. Failure shows in the return value: false when saving, nullopt when a PNG
 * cannot be loaded.
 */
#include "image.h"

#include <cairo.h>

#include <cstring>
#include <memory>

namespace e2e {
namespace {

struct SurfaceDestroyer {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroyer>;

}  // namespace

bool Image::save_png(const std::filesystem::path& path) const {
  // The row copies below rely on this check: a 4 by 3 image must hold exactly 12 pixels, or they
  // would read past the vector.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height)
    return false;
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(surface.get());
  // RGB24 keeps each pixel as a native-endian 0x00RRGGBB word: rows copy over as they are.
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(std::uint32_t);
  for (int y = 0; y < height; ++y)
    std::memcpy(data + static_cast<std::size_t>(y) * stride,
                &pixels[static_cast<std::size_t>(y) * width], row_bytes);
  // Direct writes bypass cairo, which has to be told of them before it uses the surface again.
  cairo_surface_mark_dirty(surface.get());
  return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::optional<Image> Image::load_png(const std::filesystem::path& path) {
  Surface read(cairo_image_surface_create_from_png(path.c_str()));
  // cairo reports a missing or broken file through the surface's status, not through a null
  // pointer.
  if (cairo_surface_status(read.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  Image image{
      cairo_image_surface_get_width(read.get()), cairo_image_surface_get_height(read.get()), {}};
  // Painted onto an opaque surface, every pixel is a native-endian 0x00RRGGBB word.
  Surface opaque(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
  cairo_t* cr = cairo_create(opaque.get());
  // The new surface starts out black, so transparency blends towards black: half-transparent white
  // ends up near 0x808080.
  cairo_set_source_surface(cr, read.get(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(opaque.get());
  const unsigned char* data = cairo_image_surface_get_data(opaque.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(opaque.get()));
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    std::memcpy(&image.pixels[static_cast<std::size_t>(y) * image.width],
                data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * sizeof(std::uint32_t));
  // The top byte of an RGB24 word is unused and may hold anything; clearing it lets pixels be
  // compared with plain 0xRRGGBB values.
  for (auto& pixel : image.pixels) pixel &= 0xFFFFFF;
  return image;
}

}  // namespace e2e
