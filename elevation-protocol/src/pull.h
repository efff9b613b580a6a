// Typed reads at a pull reader's position, failing with the reading-error
// templates at the position where reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace elevation {

// The invalid-type error for the value at the reader's position (a container
// is named without being read, a scalar is read to be described).
common::Error wrong_type_here(common::json::Reader& reader, std::string_view expected);

common::Result<std::string> pull_string(common::json::Reader& reader);
// Reads a string into `slot`.
common::Status pull_string_into(common::json::Reader& reader, std::optional<std::string>& slot);
common::Result<bool> pull_bool(common::json::Reader& reader);
common::Result<std::uint32_t> pull_u32(common::json::Reader& reader);

// Reads an array of exactly `count` elements, calling read_element(i) for
// each: fewer fail with "invalid length {n}, expected {too_short_expected}",
// one more with "trailing characters". The "[" must be next.
common::Status pull_fixed_array(common::json::Reader& reader, std::size_t count, std::string_view too_short_expected,
                                const std::function<common::Status(std::size_t)>& read_element);

// Reads an object, calling on_member(key) with the reader positioned at each
// member's value; on_member must consume the value. The "{" must be next.
common::Status pull_object(common::json::Reader& reader,
                           const std::function<common::Status(const std::string&)>& on_member);

}  // namespace elevation
