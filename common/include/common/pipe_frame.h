// The pipe's framing: every request and every answer is its length as 4 bytes,
// little-endian, then that many bytes. The server, its clients and the load
// programs all read and write the length through these two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

inline constexpr std::size_t kFrameHeadBytes = 4;

// The head announcing `length`.
constexpr std::array<std::uint8_t, kFrameHeadBytes> frame_head(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// The length the first kFrameHeadBytes at `head` announce.
constexpr std::uint32_t frame_length(const std::uint8_t* head) {
  return head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
}
inline std::uint32_t frame_length(std::string_view head) {
  return frame_length(reinterpret_cast<const std::uint8_t*>(head.data()));
}

}  // namespace common
