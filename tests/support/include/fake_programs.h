// Fake system programs for tests: the test installs them under their real
// names ("sc", "powershell", "winget", "msiexec") in a folder it puts first on
// PATH; each fake records every call in that folder's state area and answers
// from a small scenario kept there.
//
// On Windows the fakes' folder also takes the place of the system folders in
// this process's program search (platform::process_testing::set_system_dir).
//
// State area: the folder named by KX_FAKE_DIR. A fake named N appends each
// call to N.calls and answers with the contents of N.stdout and N.stderr and
// the exit code written in N.exit (0 when absent), and keeps the PATH of the
// last call in N.path. The fake sc keeps its service table in sc.services
// instead (see fake_sc.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/text.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/program_arguments.h"

namespace kx_test::fake {

inline constexpr std::string_view kDirVar = "KX_FAKE_DIR";
#ifdef _WIN32
inline constexpr const char* kPathListSeparator = ";";
#else
inline constexpr const char* kPathListSeparator = ":";
#endif

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's bytes, or nothing when it cannot be read.
inline std::string file_text(const std::filesystem::path& p) { return read_file(p).value_or(""); }

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// One call per record: "call <count>\n", then "<length> <bytes>\n" per
// argument, so that any byte (line feeds included) survives.
inline std::string encode_call(const std::vector<std::string>& args) {
  std::string out = "call " + std::to_string(args.size()) + "\n";
  for (const std::string& a : args) out += std::to_string(a.size()) + " " + a + "\n";
  return out;
}

inline std::vector<std::vector<std::string>> decode_calls(std::string_view text) {
  std::vector<std::vector<std::string>> calls;
  std::size_t at = 0;
  auto number_until = [&](char stop) {
    std::size_t end = text.find(stop, at);
    if (end == std::string_view::npos) throw std::runtime_error("bad call record");
    auto n = common::parse_u64(text.substr(at, end - at));
    if (!n) throw std::runtime_error("bad call record");
    at = end + 1;
    return static_cast<std::size_t>(*n);
  };
  while (at < text.size()) {
    if (text.substr(at, 5) != "call ") throw std::runtime_error("bad call record");
    at += 5;
    std::size_t count = number_until('\n');
    std::vector<std::string> args;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t len = number_until(' ');
      args.emplace_back(text.substr(at, len));
      at += len + 1;
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

// --- The fake program's side ------------------------------------------------

inline std::filesystem::path state_dir() {
  return std::filesystem::path(platform::get_env(kDirVar).value_or("."));
}

// The arguments after the program name, as UTF-8, read as the programs
// under test read theirs.
inline std::vector<std::string> arguments(int argc, char** argv) { return platform::program_arguments(argc, argv); }

// Appends this call (the arguments after the program name) to N.calls and
// keeps the PATH it was started with in N.path.
inline void record_call(std::string_view name, int argc, char** argv) {
  std::vector<std::string> args = arguments(argc, argv);
  std::string base(name);
  std::ofstream out(state_dir() / (base + ".calls"), std::ios::binary | std::ios::app);
  out << encode_call(args);
  write_file(state_dir() / (base + ".path"), platform::get_env("PATH").value_or(""));
}

// Scenario files hold the exact bytes a test expects: on Windows the
// standard streams then stop turning "\n" into "\r\n". What a fake prints of
// its own keeps the platform's line ends, as the real program's output does.
inline void exact_output() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

inline void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Answers from N.stdout, N.stderr and N.exit.
[[noreturn]] inline void answer_and_exit(std::string_view name) {
  std::filesystem::path dir = state_dir();
  std::string base(name);
  exact_output();
  if (auto out = read_file(dir / (base + ".stdout"))) print(stdout, *out);
  if (auto err = read_file(dir / (base + ".stderr"))) print(stderr, *err);
  std::int32_t code = 0;
  if (auto text = read_file(dir / (base + ".exit"))) code = common::parse_i32(common::trim(*text)).value_or(1);
  platform::exit_process(code);
}

// --- The test's side ---------------------------------------------------------
#ifdef KX_SUPPORT_DIR

// A temporary folder with the fakes under their real names first on PATH and
// KX_FAKE_DIR pointing at it. Restores both variables when it ends.
class FakeProgramDir {
 public:
  FakeProgramDir() {
    std::random_device rd;
    std::uniform_int_distribution<std::uint64_t> dist;
    dir_ = std::filesystem::temp_directory_path() / ("kx-fakes-" + std::to_string(dist(rd)));
    std::filesystem::create_directories(dir_ / "bin");
    old_path_ = platform::get_env("PATH");
    old_dir_ = platform::get_env(kDirVar);
    platform::set_env("PATH", (dir_ / "bin").string() + (old_path_ ? kPathListSeparator + *old_path_ : std::string()));
    platform::set_env(kDirVar, dir_.string());
    // Windows finds its own programs (Wine ships sc and msiexec) in the
    // system folders before PATH: the fakes stand in the system's place.
    platform::process_testing::set_system_dir(dir_ / "bin");
  }
  ~FakeProgramDir() {
    platform::process_testing::set_system_dir({});
    if (old_path_) platform::set_env("PATH", *old_path_); else platform::unset_env("PATH");
    if (old_dir_) platform::set_env(kDirVar, *old_dir_); else platform::unset_env(kDirVar);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeProgramDir(const FakeProgramDir&) = delete;
  FakeProgramDir& operator=(const FakeProgramDir&) = delete;

  // Makes the test program `support_program` (built into KX_SUPPORT_DIR)
  // answer to `name`. Windows finds programs by their ".exe" file and its
  // Wine makes no symbolic links, so there the program is copied.
  void install(const std::string& name, const std::string& support_program) {
#ifdef _WIN32
    std::filesystem::copy_file(std::filesystem::path(KX_SUPPORT_DIR) / (support_program + ".exe"),
                               dir_ / "bin" / (name + ".exe"));
#else
    std::filesystem::create_symlink(std::filesystem::path(KX_SUPPORT_DIR) / support_program, dir_ / "bin" / name);
#endif
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path bin() const { return dir_ / "bin"; }

  void write(const std::string& file, std::string_view text) const { write_file(dir_ / file, text); }
  std::string read(const std::string& file) const { return read_file(dir_ / file).value_or(""); }

  std::vector<std::vector<std::string>> calls(const std::string& name) const {
    return decode_calls(read(name + ".calls"));
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_path_;
  std::optional<std::string> old_dir_;
};
#endif  // KX_SUPPORT_DIR

}  // namespace kx_test::fake
