// Helpers of the verbs that stage, install and replace software.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "elevation-protocol/response.h"

namespace elev {

// The refusal for an authorization outside the expiry window (the usual
// 1200-second horizon), or nullopt when it is valid.
std::optional<elevation::ElevResponse> expiry_refusal(std::int64_t expires_unix, std::string_view expired,
                                                      std::string_view too_far_ahead);

// The path as UTF-8, the form it takes in arguments, scripts and answers.
std::string path_text(const std::filesystem::path& p);
// The path a UTF-8 text names.
std::filesystem::path path_from_text(std::string_view text);

// The whole file, read so that nobody may change it while it is read; nullopt
// when it holds more than `max_bytes` (the rest is not read). Failures carry
// the system's error text.
common::Result<std::optional<std::vector<std::uint8_t>>> read_whole_file(const std::filesystem::path& path,
                                                                         std::uint64_t max_bytes);

// The failure text for a file over read_whole_file's limit.
std::string too_large_text(std::uint64_t max_bytes);

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes);
// Whether the bytes' SHA-256 is the expected hexadecimal digest, in either case.
bool digest_equals(const std::vector<std::uint8_t>& bytes, std::string_view expected);

}  // namespace elev
