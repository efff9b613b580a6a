// The simulated installer (support program sim_app): a real process that
// shows the windows and UI tree of a scene on the stand-in desktop of a
// machine, reacts as its scene says and ends with the scene's exit code.
//
// It takes its scene either as an argument (sim_app SCENE.json [--machine
// DIR]) or from its own file: a copy carrying a payload after the
// executable's bytes runs with no arguments, as a downloaded installer
// carries its data. Payload: the JSON text {"machine": DIR, "scene": {...}},
// then its length as 8 little-endian bytes, then the 8 bytes "KXSCENE1".
// Without a machine the desktop is the one of the machine beside the
// program (<program folder>/machine).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kx_test::sim {

inline constexpr std::string_view kTrailerMagic = "KXSCENE1";

inline std::filesystem::path program() { return std::filesystem::path(KX_SUPPORT_DIR) / "sim_app"; }

inline std::filesystem::path scene_file(std::string_view name) {
  return std::filesystem::path(KX_SOURCE_DIR) / "tests/support/scenes" / name;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The payload's bytes: JSON, length, magic.
inline std::string payload(std::string_view scene_json, const std::filesystem::path& machine_dir) {
  auto scene = common::json::parse(scene_json);
  if (!scene) throw std::runtime_error("scene is not JSON");
  common::json::Object o{{"scene", *scene}};
  if (!machine_dir.empty()) o["machine"] = machine_dir.string();
  std::string text = common::json::write(common::json::Value(std::move(o)));
  std::uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) text.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  text.append(kTrailerMagic);
  return text;
}

// Writes a copy of sim_app to `out` carrying the scene and the machine path.
inline void write_installer(const std::filesystem::path& out, std::string_view scene_json,
                            const std::filesystem::path& machine_dir) {
  std::string bytes = read_text(program()) + payload(scene_json, machine_dir);
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f << bytes;
  f.close();
  if (!f) throw std::runtime_error("cannot write " + out.string());
  ::chmod(out.c_str(), 0755);
}

}  // namespace kx_test::sim
