#include <cstring>

#include "desktop/ocr.h"

namespace desktop {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::vector<std::uint8_t> capture_to_bmp(const capture::CapturedImage& image) {
  const auto pixel_bytes = static_cast<std::uint32_t>(image.pixels.size());
  std::vector<std::uint8_t> out;
  out.reserve(kBmpHeaderSize + image.pixels.size());
  out.push_back('B');
  out.push_back('M');
  put_u32(out, pixel_bytes + static_cast<std::uint32_t>(kBmpHeaderSize));  // file size
  put_u32(out, 0);                                                         // reserved
  put_u32(out, static_cast<std::uint32_t>(kBmpHeaderSize));                // pixel data offset
  put_u32(out, 40);                                                        // information header size
  put_u32(out, image.width);
  // Negative height: the rows are stored top-down, as captured.
  put_u32(out, static_cast<std::uint32_t>(-static_cast<std::int64_t>(image.height)));
  put_u16(out, 1);   // planes
  put_u16(out, 32);  // bits per pixel
  put_u32(out, 0);   // uncompressed
  put_u32(out, pixel_bytes);
  put_u32(out, 0);  // horizontal resolution
  put_u32(out, 0);  // vertical resolution
  put_u32(out, 0);  // colours used
  put_u32(out, 0);  // important colours
  out.insert(out.end(), image.pixels.begin(), image.pixels.end());
  return out;
}

}  // namespace desktop
