// Checks shared by the verbs that stage installers under names built from the
// request's op_id.
#pragma once

#include <string_view>

namespace elev {

// 1 to 64 characters, each an ASCII letter, digit or "-": safe inside a file
// name and a command line.
bool is_valid_operation_id(std::string_view op_id);

}  // namespace elev
