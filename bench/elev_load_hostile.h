// The load program's hostile phases, each against a fresh copy of the real
// helper: crowds that hold every place while a signed client asks (also
// under an open-file limit), large answers read slowly or never beside
// crowds, resident memory after crowds, and a stop while verbs run.
#pragma once

#include <filesystem>

namespace kx_bench {

struct HostileSettings {
  std::filesystem::path helper;   // the program to copy
  std::filesystem::path support;  // the test programs (the fake sc)
  double crowd_seconds = 20;      // how long each crowd phase lasts
};

// 1,100 idle connections opened again as they close, then 1,100 sending a
// 64 KiB frame a byte every 0.9 s, then 6,000 idle: how often a signed client
// trying every 0.25 s is answered within 2 s, and what the log counted.
void run_crowd_phases(const HostileSettings& s);

// Resident memory against idle, with one connection kept open throughout
// (opened again every 7 s): 3 s after each of six crowds of 1,000 clients
// sending 64 KiB requests, and 1.5 s after 1,000 length-only prefixes close.
void run_memory_phase(const HostileSettings& s);

// The helper with an open-file limit of 1,024 beside 1,100 idle connections
// opened again as they close: how often a signed client trying every 0.25 s
// is answered within 2 s.
void run_file_limit_phase(const HostileSettings& s);

// Beside 1,100 idle connections opened again as they close: a verb's answer
// of about 98 KB (its fake sc fails after 100,000 bytes on standard error)
// read 16 KiB every 0.3 s, 3 times, and read from 1 s after sending, 8
// times; and a 131 KB refusal read as slowly, 3 times: how many arrive whole.
void run_slow_reader_phase(const HostileSettings& s);

// 6,000 clients that each send a 64 KiB frame naming a verb of 65,400 'A's,
// whose refusal quotes it (about 66 KB, more than the pipe takes at once),
// read it 4 KiB every 450 ms and come back as they are closed, for the
// crowd's seconds: how often a signed client asking every 0.5 s is answered
// within 2 s.
void run_slow_refusals_phase(const HostileSettings& s);

// 1,100 clients that send a request answered with 131 KB, never read it and
// come back as they are closed, for the crowd's seconds: the helper's
// resident memory each second, and a signed client beside them.
void run_unread_answers_phase(const HostileSettings& s);

// 6,000 idle connections, then 6,000 sending a 64 KiB frame a byte every
// 100 ms, held by another local account (a child that becomes "nobody"; the
// program must run as root) and coming back as they are closed, for the
// crowd's seconds: how often a signed client of this account asking every
// 0.5 s is answered within 2 s.
void run_account_crowd_phases(const HostileSettings& s);

// A signed registry change every 50 ms for 60 s beside 6,000 idle
// connections of another local account (run as root) coming back as they are
// closed, the helper's open-file limit at 1,024: how many were applied, and
// how many failed for want of a descriptor.
void run_registry_phase(const HostileSettings& s);

// Two verbs whose sc takes 3 s; the helper is stopped (SIGTERM) 1 s after
// they began: whether both answers arrive and the helper then ends with 0.
void run_stop_phase(const HostileSettings& s);

}  // namespace kx_bench
