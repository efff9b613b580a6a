// The load program's hostile phases, each against a fresh copy of the real
// helper: crowds that hold every place while a signed client asks, resident
// memory after crowds, and a stop while verbs run.
#pragma once

#include <filesystem>

namespace kx_bench {

struct HostileSettings {
  std::filesystem::path helper;   // the program to copy
  std::filesystem::path support;  // the test programs (the fake sc)
  double crowd_seconds = 20;      // how long each crowd phase lasts
};

// 1,100 idle connections opened again as they close, then 1,100 sending a
// 64 KiB frame a byte every 0.9 s: how often a signed client trying every
// 0.25 s is answered within 2 s.
void run_crowd_phases(const HostileSettings& s);

// Resident memory against idle, with one connection kept open throughout
// (opened again every 7 s): 3 s after each of six crowds of 1,000 clients
// sending 64 KiB requests, and 1.5 s after 1,000 length-only prefixes close.
void run_memory_phase(const HostileSettings& s);

// Two verbs whose sc takes 3 s; the helper is stopped (SIGTERM) 1 s after
// they began: whether both answers arrive and the helper then ends with 0.
void run_stop_phase(const HostileSettings& s);

}  // namespace kx_bench
