// Conversions of one scanned field value into its type. Errors carry the bare
// message; the verb reader adds the position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "content.h"
#include "elevation-protocol/field_enums.h"

namespace elevation {

common::Status read_field(const Content& c, std::string& out);
common::Status read_field(const Content& c, std::optional<std::string>& out);  // null: absent
common::Status read_field(const Content& c, std::int64_t& out);
common::Status read_field(const Content& c, std::uint16_t& out);
common::Status read_field(const Content& c, bool& out);
common::Status read_field(const Content& c, InstallOperation& out);
common::Status read_field(const Content& c, ServiceControlAction& out);
common::Status read_field(const Content& c, WifiSecurity& out);
common::Status read_field(const Content& c, ExternalStorageMode& out);
common::Status read_field(const Content& c, QualifiedOperationKind& out);
common::Status read_field(const Content& c, std::vector<QualifiedRegistryOperation>& out);

}  // namespace elevation
