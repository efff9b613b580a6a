// The canonical JSON of an operation: the form a job's signature covers. The
// text is rebuilt from the record as read, so the spacing, member order,
// escapes and skipped members of the received body never reach the signature.
#pragma once

#include <cstdint>
#include <string>

#include "agent-core/cu_op.h"

namespace agent_core {

// One compact object: "op" with the tag, then (for all but list_windows)
// "args" with the payload's members in declaration order, every default
// written except an absent generation and a false background.
std::string canonical_op_json(const CuOp& op);

// Member writers used by canonical_op_json; each appends one member without
// the surrounding separators.
void write_op_tag(std::string& out, CuOpKind kind);               // "op":"<tag>"
void write_target_args(std::string& out, const CuTarget& target);  // "args":{"window":...}
void write_generation(std::string& out, std::uint64_t generation);  // "generation":<n>

}  // namespace agent_core
