// The protected rollback store: one REG_BINARY value per qualification
// digest under HKLM\SOFTWARE\Corvane\QualifiedRollbacks, holding the prior
// state document sealed with the machine's data-protection key and the
// digest text as entropy, so a blob copied under another digest or from
// another machine does not open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elev {

inline constexpr std::string_view kQualifiedRollbackStoreKey = "SOFTWARE\\Corvane\\QualifiedRollbacks";
inline constexpr std::size_t kMaxRollbackDocumentBytes = 49152;
inline constexpr std::size_t kMaxStoredRollbackBytes = 65536;

// Seals `document` and writes it under `digest`, replacing an older entry.
// Error texts: "rollback snapshot exceeds protected storage limit", "could
// not protect rollback snapshot: <system text>", "could not open protected
// rollback storage: <code>", "could not persist protected rollback snapshot:
// <code>".
common::Status store_rollback_document(std::string_view digest, std::string_view document);

// Reads and opens the entry of `digest`. Error texts: "no protected rollback
// snapshot exists for this qualification", "protected rollback snapshot
// metadata is invalid", "could not read protected rollback snapshot", "could
// not open rollback snapshot: <system text>".
common::Result<std::string> load_rollback_document(std::string_view digest);

}  // namespace elev
