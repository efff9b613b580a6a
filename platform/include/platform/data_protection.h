// Machine-scope data protection: data sealed so that only this machine can
// open it again, bound to an additional entropy text that the opener must
// present too.
//
// Win32: CryptProtectData / CryptUnprotectData with CRYPTPROTECT_LOCAL_MACHINE
// and CRYPTPROTECT_UI_FORBIDDEN, no description, no prompt.
//
// The POSIX stand-in seals with XChaCha20-Poly1305 (IETF) under a machine key
// kept in <machine_dir>/dpapi/machine.key, the entropy being the associated
// data and a fresh random nonce stored with each sealed blob. The key is made
// on first use (32 random bytes, mode 0600 in a 0700 folder, put in place
// atomically so that concurrent first uses agree on one key). A key file that
// is a link, not a regular file, owned by another user, or readable or
// writable by anyone but its owner is refused, and so is a key folder that is
// a link or that others may change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"

namespace platform {

// Seals `plain`. Failures carry the system's error text.
common::Result<std::vector<std::uint8_t>> protect_machine_data(std::span<const std::uint8_t> plain,
                                                               std::span<const std::uint8_t> entropy);

// Opens a blob that protect_machine_data made on this machine with the same
// entropy. A blob that was altered, made with other entropy or under another
// machine key fails; failures carry the system's error text.
common::Result<std::vector<std::uint8_t>> unprotect_machine_data(std::span<const std::uint8_t> sealed,
                                                                 std::span<const std::uint8_t> entropy);

// ---------------------------------------------------------------------------
// Test-only controls of the POSIX stand-in. Production code never calls
// these; on Windows they do nothing.
namespace dpapi_testing {

// Points this process's stand-in at another folder for its machine key
// (empty path: back to <machine_dir>/dpapi).
void set_key_dir(const std::filesystem::path& dir);
std::filesystem::path key_dir();

}  // namespace dpapi_testing

}  // namespace platform
