#pragma once
// A decoded picture: 8-bit RGBA, rows from the top. Downloaded images (offer icons) travel in
// this form from the HTTP adapter to the objects that show them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hilo {

struct ImageData {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  bool Empty() const { return width <= 0 || height <= 0; }
  // The pixel at (x, y) counted from the top-left corner.
  const uint8_t* Pixel(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// The part of `image` that starts at its lower-left corner and is at most `width` x `height`
// pixels (a smaller image gives all of itself): the piece a sprite with its pivot in that corner
// shows.
inline std::shared_ptr<const ImageData> CropLowerLeft(const ImageData& image, int width, int height) {
  auto out = std::make_shared<ImageData>();
  if (image.Empty() || width <= 0 || height <= 0 || image.rgba.size() < size_t(image.width) * size_t(image.height) * 4)
    return out;
  out->width = width < image.width ? width : image.width;
  out->height = height < image.height ? height : image.height;
  out->rgba.resize(size_t(out->width) * size_t(out->height) * 4);
  const int top = image.height - out->height;
  for (int y = 0; y < out->height; ++y) {
    const uint8_t* from = image.Pixel(0, top + y);
    std::copy(from, from + size_t(out->width) * 4, out->rgba.begin() + std::ptrdiff_t(size_t(y) * size_t(out->width) * 4));
  }
  return out;
}

}  // namespace hilo
