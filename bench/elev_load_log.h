// The load program's log phases, each against a fresh copy of the real
// helper started as a user would start it: its standard error a pipe nobody
// reads, and its standard error a file under a crowd that fails on purpose.
#pragma once

#include "elev_load_hostile.h"

namespace kx_bench {

// Standard error a pipe nobody reads (once as it comes, once kept full from
// the start by another writer): 3,000 connections opened and closed with
// nothing sent, then a signed client trying every 0.25 s for 5 s (answered
// within 2 s?), then SIGTERM (exit code, and how long the end took).
// Standard error a file: four threads opening and closing connections for
// 15 s; the log's size and the failures it counts against the connections.
void run_log_phases(const HostileSettings& s);

}  // namespace kx_bench
