#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common {

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Two digits per byte, either case, nothing else. An odd length fails with
// "Odd number of digits" before any digit is looked at; otherwise the first
// non-digit fails with "Invalid character '{c}' at position {i}" (the character
// in single quotes, control characters escaped as \t \r \n \' \\ or \u{..}).
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

bool is_hex_digit(char c);
// The digit's value 0-15, or -1 when `c` is not a hexadecimal digit.
int hex_digit_value(char c);

}  // namespace common
