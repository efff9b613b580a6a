// The scene a simulated installer carries after its own bytes, shared by the
// stand-in's sim_app and its Windows build. Layout, from the end of the file:
// an optional signature (its bytes, their length as 8 bytes little-endian,
// "KXCMSSIG"), then the payload JSON {"scene": {...}, "machine": "...",
// "log": "..."} ("machine" and "log" optional), its length (8 bytes
// little-endian) and "KXSCENE1".
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json.h"
#include "platform/paths.h"

namespace kx_test::sim_payload {

inline bool read_file(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

struct Payload {
  std::string scene;    // the scene as JSON text
  std::string machine;  // the stand-in machine folder it shows on (POSIX only)
  std::string log;      // the event log of the Windows build
};

// The payload after the executable's bytes, when there is one.
inline bool read_own_payload(Payload& out) {
  std::string self;
  if (!read_file(platform::executable_path(), self) || self.size() < 16) return false;
  auto trailer_length = [&self] {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(self[self.size() - 16 + i])) << (8 * i);
    return n;
  };
  // A signed installer carries its signature last, as a signed program does;
  // what it signs (the program and its scene) comes before.
  if (self.compare(self.size() - 8, 8, "KXCMSSIG") == 0) {
    std::uint64_t sig = trailer_length();
    if (sig > self.size() - 16) return false;
    self.resize(self.size() - 16 - sig);
    if (self.size() < 16) return false;
  }
  if (self.compare(self.size() - 8, 8, "KXSCENE1") != 0) return false;
  std::uint64_t n = trailer_length();
  if (n > self.size() - 16) return false;
  auto v = common::json::parse(std::string_view(self).substr(self.size() - 16 - n, n));
  if (!v || !v->find("scene")) return false;
  out.scene = common::json::write(*v->find("scene"));
  if (const common::json::Value* m = v->find("machine"); m && m->as_string()) out.machine = *m->as_string();
  if (const common::json::Value* l = v->find("log"); l && l->as_string()) out.log = *l->as_string();
  return true;
}

}  // namespace kx_test::sim_payload
