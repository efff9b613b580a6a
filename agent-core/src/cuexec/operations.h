// The four operations the installer broker admits. Each fills the result it
// is given; every failure is written into it with fail_result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/cu_op.h"
#include "agent-core/cu_result.h"
#include "cuexec/context_cache.h"

namespace agent_core {

void run_list_windows(CuResult& result);
void run_observe(const CuTarget& target, CuResult& result);
// Answers whether the act got past its preliminary checks (the circuit
// breaker counts only such acts).
bool run_act(const CuAct& act, CuResult& result);
void run_finish(CuResult& result);

// Observe's steps after the context was taken, shared with read_state:
// observe, render, add the identity note, fence, store. False (and the
// result failed) when the window could not be observed.
bool observe_and_store(std::string_view label, CuContext context, CuResult& result);

// One line of the window list: "pid:{pid}", the image name left-aligned in
// 16 code points, the title (control characters written as spaces).
std::string window_line(std::uint32_t pid, std::string_view image, std::string_view title);

// True unless the element is an id ("e" and digits, untrimmed) whose act
// carries no generation or another one than the context's.
bool element_generation_ok(std::string_view element, std::optional<std::uint64_t> generation,
                           std::uint64_t context_generation);

// The screen point of a coordinate reference: "@" (after trimming), then two
// signed 32-bit numbers separated by the first comma, each trimmed.
struct CoordinatePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
std::optional<CoordinatePoint> parse_coordinate_reference(std::string_view element);

}  // namespace agent_core
