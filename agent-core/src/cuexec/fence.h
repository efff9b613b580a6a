// The untrusted-content fence around every text built from screen content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agent_core {

// The text between a header and a footer that carry one fresh 64-bit nonce
// (16 lowercase hexadecimal digits), so a reader can tell exactly where the
// screen content begins and ends; an empty text stays empty. Throws
// CuFatalError when the system's random source cannot seed the generator: no
// text is ever fenced without a nonce.
std::string fence_screen_content(std::string_view text);

// The next nonce of the calling thread's generator (seeded with 32 bytes from
// the system, reseeded after every 64 KiB of output).
std::uint64_t next_fence_nonce();

// Test-only: replaces the seed source of generators seeded from now on (an
// empty function restores the system's).
void set_fence_seed_source_for_testing(bool (*fill)(std::uint8_t* out, std::size_t size));

}  // namespace agent_core
