// A stand-in for the installer broker, for the helper's launch tests. The
// test copies it beside a helper folder under the broker's name; it receives
// only the environment the helper gives it, so it is steered through files
// in its own folder:
//   fake_broker.record  written at start: {"program":"...","argv":[...],"env":[[name,value],...],"cwd":"..."}
//                       (argv without the program; env in the order received)
//   fake_broker.exit    when present: end at once with the code it holds
//   fake_broker.stop    when present, or when the folder is gone: end (code 0)
// Like the real broker it ends at once with code 1 when it does not get five
// arguments or the expiry is outside the authorization window.
// Otherwise it stays until stopped, at most two minutes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/installer_authorization.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using common::json::Array;
using common::json::Object;
using common::json::Value;

void write_record(const fs::path& dir, int argc, char** argv) {
  Array args;
  for (int i = 1; i < argc; ++i) args.emplace_back(std::string(argv[i]));
  Array env;
  for (auto& [name, value] : platform::env_snapshot()) env.emplace_back(Array{Value(name), Value(value)});
  std::error_code ec;
  Object record{{"program", Value(std::string(argv[0]))},
                {"argv", Value(std::move(args))}, {"env", Value(std::move(env))},
                {"cwd", Value(fs::current_path(ec).string())}};
  // Renamed into place, so a reader never sees half a record.
  const fs::path temp = dir / "fake_broker.record.new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << common::json::write(Value(std::move(record)));
  }
  fs::rename(temp, dir / "fake_broker.record", ec);
}

bool broker_would_start(int argc, char** argv) {
  if (argc != 6) return false;
  auto expires = common::parse_i64(argv[5]);
  if (!expires) return false;
  return common::installer_authorization_in_window(*expires, common::installer_authorization_now());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = platform::executable_dir();
  write_record(dir, argc, argv);
  std::ifstream exit_file(dir / "fake_broker.exit");
  if (exit_file) {
    std::ostringstream text;
    text << exit_file.rdbuf();
    platform::exit_process(common::parse_i32(common::trim(text.str())).value_or(1));
  }
  if (!broker_would_start(argc, argv)) return 1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < give_up && fs::exists(dir, ec) && !fs::exists(dir / "fake_broker.stop", ec)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
