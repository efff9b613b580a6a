// Child processes with piped output, their search path and their process tree.
//
// A child is started without a window, with its standard output and standard
// error each connected to a new pipe and its standard input inherited. It runs
// in a container of its own (Win32: a job object with kill-on-close; POSIX: a
// process group it leads), so that ending it on a time-out also ends whatever
// it started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/file.h"

namespace platform {

// The read end of a pipe.
using PipeReader = ReadStream;

struct ChildStart {
  // A bare program name, found by the program search below, or a path.
  std::string program;
  std::vector<std::string> args;
  // When set: the child's PATH, and the folders searched first for a bare
  // program name. When unset the child inherits the caller's PATH.
  std::optional<std::string> path_env;
};

class ChildProcess;

struct SpawnedChild;

// Starts the child. A bare name is searched for (Win32: ".exe" appended when
// the name has no extension; `path_env`, then the caller's own folder, the
// system folder, the Windows folder and the caller's PATH. POSIX: `path_env`,
// then the caller's PATH, and a name ending in ".exe" is also tried without
// it). The current folder is never searched. A name found nowhere fails with
// "program not found"; other failures carry the system's error text.
common::Result<SpawnedChild> spawn_with_pipes(const ChildStart& start);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Without waiting: nullopt while the child runs, its exit code (as a signed
  // 32-bit value) once it has ended, or an error when the question fails.
  common::Result<std::optional<std::int32_t>> try_wait();
  // Ends the child and every process in its container with `exit_code`
  // (POSIX: SIGKILL to the process group). Failures are ignored.
  void kill_tree(std::uint32_t exit_code);
  // Blocks until the child has ended; its exit code.
  common::Result<std::int32_t> wait();

  std::uint32_t pid() const;

  struct Impl;

 private:
  friend common::Result<SpawnedChild> spawn_with_pipes(const ChildStart& start);
  std::unique_ptr<Impl> impl_;
};

struct SpawnedChild {
  ChildProcess process;
  PipeReader stdout_pipe;
  PipeReader stderr_pipe;
};

// The search path in the platform's form. Win32: entries separated by ";", a
// double-quoted part may contain ";" and loses its quotes; an entry holding ";"
// is written quoted, one holding a double quote cannot be written. POSIX:
// entries separated by ":", an entry holding ":" cannot be written. An empty
// text has no entries.
std::vector<std::string> split_search_path(std::string_view text);
common::Result<std::string> join_search_path(std::span<const std::string> entries);

// Ends the calling process with `code`, flushing the C streams first.
//
// Test-only on POSIX: a Linux exit status keeps only the low 8 bits, so the
// fake system programs of the tests could not end with Windows codes such as
// 3010 or 1060. spawn_with_pipes therefore hands every child one extra pipe,
// announced as the file descriptor number in kTestExitCodeFdVar; this function
// writes the full 32-bit code there before exiting, and try_wait/wait report
// that code instead of the 8-bit status. No production program relies on it.
[[noreturn]] void exit_process(std::int32_t code);
inline constexpr std::string_view kTestExitCodeFdVar = "KX_TEST_EXIT_CODE_FD";

// Test-only control of the program search (here and in start_detached of
// detached_process.h). Win32: the folder taken for both the system and the
// Windows folder, which are searched before the caller's PATH and would
// otherwise give the system's own programs precedence over a test's fakes
// (an empty path restores the real folders). Does nothing on POSIX, whose
// search has no such folders.
namespace process_testing {
void set_system_dir(const std::filesystem::path& dir);
}  // namespace process_testing

}  // namespace platform
