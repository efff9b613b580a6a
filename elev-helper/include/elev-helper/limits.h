// The helper's tuning, in one place: its own values, each with how it relates
// to those both local servers share (common/places.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/places.h"

namespace elev {

// The largest request body. At the least pace it arrives in 4 s, well within
// REQUEST_DEADLINE; a client sends it in one write, which keeps its place.
inline constexpr std::uint32_t kMaxRequestBytes = 65536;
// How long a whole request frame may take from the moment its connection has
// its place, and how long its answer may take to be written. An answer that
// reports a verb that ran keeps its place until ANSWER_DEADLINE; any other
// gives way once it has waited the stall grace for its reader.
inline constexpr std::chrono::seconds REQUEST_DEADLINE{10};
inline constexpr std::chrono::seconds ANSWER_DEADLINE{5};
// The most places; fewer when the process may open fewer files
// (common::places::places_for).
inline constexpr std::size_t kMaxConnections = 1024;
// Descriptors each serving thread needs beside the places and the process's
// reserve (kReservedDescriptors): its context's own three, its listener and
// the readiness of its wake, the newcomer it may hold while it waits for a
// place (the connection it displaced is closed before it accepts again), and
// the pipes of a verb running on the verb thread that comes with it.
inline constexpr std::uint64_t kDescriptorsPerServingThread = 12;
// The pause after an accept failed for want of files, handles or memory.
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{100};

// A request that must be waited for gets a buffer of its own: it starts at
// one block and at most doubles per read, so it follows the bytes that
// arrived rather than the length announced.
inline constexpr std::size_t kReadBlock = 4096;
// What one write of a large answer hands over while it waits: small enough
// that each write's end shows the reader's progress (a Windows pipe's write
// ends once its bytes fit in the pipe's 64 KiB buffer). A reader that takes
// one chunk a second keeps its place at the least pace. What the stream
// takes at once goes in smaller writes still, the length alone first.
inline constexpr std::size_t kAnswerChunk = 16 * 1024;
inline constexpr std::size_t kFirstAnswerChunk = 4 * 1024;

}  // namespace elev
