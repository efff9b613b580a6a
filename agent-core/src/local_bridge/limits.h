// The bridge's tuning, in one place: its own values, each with how it relates
// to those both local servers share (common/places.h). The request's own
// limits (its head and body caps, the reader's read sizes) are the reader's,
// in bridge_request.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "agent-core/bridge_request.h"
#include "common/places.h"

namespace agent_core {

// --- Places ---

// The most places, however many descriptors the process may hold: an idle
// place costs a few kilobytes, one reading a large head or body up to its
// allowance. Fewer when the open-file limit allows fewer
// (common::places::places_for).
inline constexpr std::size_t kBridgeMostPlaces = 4096;
// Descriptors the broker holds beside the places and the process's reserve:
// each I/O thread's own (its listener, its context's), and, for the process,
// connections accepted or displaced and not yet closed with the files its
// watchdog and operations open.
inline constexpr std::uint64_t kBridgeDescriptorsPerThread = 4;
inline constexpr std::uint64_t kBridgeDescriptorsInFlight = 64;

// Connections displaced or turned away whose close has not run yet, beyond
// which the listener accepts no more until they have: each holds a
// descriptor and what it had read, so a flood far over the places costs the
// places and this margin, not what the system's queue can hand over.
inline constexpr std::size_t kBridgeClosesPendingMost = 64;
// How often a listener held back for those closes looks again: they run on
// the I/O threads within a few handlers.
inline constexpr std::chrono::milliseconds kBridgeClosesPendingPoll{1};

// --- Deadlines ---

// How long a whole request may take to arrive once its connection has its
// place (else 408); a wait for room is the bridge's and does not count.
inline constexpr std::chrono::seconds kBridgeReadDeadline{5};
// How long a connection still open when the bridge stops may take, from the
// moment its answer is ready, to write it and close.
inline constexpr std::chrono::seconds kBridgeEndLimit{1};
// How long a connection is drained after its answer before it is closed: a
// peer that sends a few bytes more (a line end after its request) is not
// answered with a reset, which would cost it the answer.
inline constexpr std::chrono::seconds kBridgeLingerLimit{1};
// What is taken of a peer's late bytes without waiting before the close, in
// reads of kBridgeDrainChunk: a line end or a short request's tail in one
// read, while a peer that keeps sending holds the thread for 64 KiB at most.
inline constexpr std::size_t kBridgeDrainChunk = 4096;
inline constexpr int kBridgeDrainRounds = 16;

// --- Buffers and body room ---

// What a connection's reading buffer may hold on its own: an ordinary head,
// read in two parts (kBridgeHeadReadSize each).
inline constexpr std::size_t kBridgeOwnBuffer = 2 * kBridgeHeadReadSize;
// What a connection may hold of its body without a reservation.
inline constexpr std::size_t kBridgeBodyAllowance = 65536;
// Room for eight bodies at the cap at once: a larger body reserves its whole
// declared length here once its allowance is full.
inline constexpr std::size_t kBridgeBodyBudget = static_cast<std::size_t>(8 * kBridgeMaxBodyBytes);
// The room beyond kBridgeOwnBuffer for the buffers of requests still
// arriving, 32 MiB in all, shared as body room is: whatever the places, a
// crowd's buffers take no more. A connection takes at once the most its buffer
// may hold until its body's room is reserved (a head's cap, which its body's
// allowance then uses too), so a buffer never waits half grown. Heads and
// bodies within their allowance have room of their own, so a crowd of either
// never holds up the other.
inline constexpr std::size_t kBridgeHeadRoom = 24u << 20;
inline constexpr std::size_t kBridgeAllowanceRoom = 8u << 20;
// A wait for room is the bridge's, not its peer's, so it lasts as long as room
// keeps being granted and given back: room is held while a body is read
// through, which a loaded machine's sanitizer build takes half a minute for
// at the cap. The wait ends (the request is answered as timed out) once room
// has stood still for this long, which only a wedged budget does.
inline constexpr std::chrono::seconds kBridgeRoomStandstillLimit{120};
// How often a connection holding room that another waits for checks whether
// its body can still arrive in time (common::places::arrives_in_time): once
// it has held the room for the stall grace, a body that at the pace it has
// shown cannot arrive before its reading deadline gives its room up and ends
// unanswered, as it would meet its deadline unserved. A body that keeps
// arriving fast enough keeps its room however long it takes; one that
// trickles or has stopped keeps it from a body that would arrive for no
// longer than the grace and a check.
inline constexpr std::chrono::milliseconds kBridgeRoomHolderCheck{100};
// A burst of room (body, head or allowance room) this large is worth a walk
// of the heap once the room is all given back: two bodies at the cap, or some
// sixty heads at theirs.
inline constexpr std::size_t kBridgeBodyBurstGiveBack = 4u << 20;

// Bodies larger than this are read on the blocking pool rather than on the
// thread that serves other connections.
inline constexpr std::size_t kBridgeInlineBodyBytes = 65536;

}  // namespace agent_core
