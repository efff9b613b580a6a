// Stand-in for launching into the console session: <machine>/session says who is there.
#include "platform/session_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/paths.h"
#include "platform/protected_dir.h"
#include "posix/detached_spawn.h"
#include "posix/fd.h"
#include "posix/own_children.h"
#include "standin/dir_override.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

standin::DirOverride g_session_dir;

fs::path session_dir() { return g_session_dir.get_or(machine_dir() / "session"); }

bool someone_at_the_console() {
  std::ifstream in(session_dir() / "active", std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return common::parse_u32(common::trim(text.str())).has_value();
}

// The Windows rules a program's runtime applies to its command line: the
// program name ends at the next quote (when it starts with one) or blank and
// knows no escapes; in the arguments blanks separate outside quotes, 2n
// backslashes before a quote give n backslashes and a toggle, 2n+1 give n and a
// literal quote, "" inside quotes a literal quote, other backslashes stay.
std::vector<std::string> split_windows_command_line(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto blank = [&](std::size_t at) { return at < s.size() && (s[at] == ' ' || s[at] == '\t'); };
  std::string program;
  if (!s.empty() && s[0] == '"') {
    std::size_t end = s.find('"', 1);
    program = std::string(s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    i = end == std::string_view::npos ? s.size() : end + 1;
  } else {
    while (i < s.size() && !blank(i)) program += s[i++];
  }
  out.push_back(std::move(program));
  for (;;) {
    while (blank(i)) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || !blank(i))) {
      if (s[i] == '\\') {
        std::size_t k = 0;
        while (i < s.size() && s[i] == '\\') ++k, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(k / 2, '\\');
          if (k % 2 == 1) arg += '"', ++i;
        } else {
          arg.append(k, '\\');
        }
      } else if (s[i] == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// "name=value" entries of a block, up to its closing 0 unit.
std::vector<std::string> decode_env_block(std::u16string_view block) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < block.size() && block[at] != u'\0') {
    std::size_t end = block.find(u'\0', at);
    if (end == std::u16string_view::npos) end = block.size();
    out.push_back(common::utf16_to_utf8(block.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

SessionLaunchOutcome failed(SessionLaunchStep step, int err) {
  SessionLaunchOutcome o;
  o.step = step;
  o.system_error = common::make_error(posix::errno_text(err));
  return o;
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

}  // namespace

std::string program_file_name(std::string_view stem) { return std::string(stem); }

SessionLaunchOutcome launch_in_console_session(const ConsoleSessionLaunch& launch) {
  if (!someone_at_the_console()) return SessionLaunchOutcome{SessionLaunchStep::NoActiveSession, {}, 0};
  if (launch.command_line.find('\0') != std::string::npos) return failed(SessionLaunchStep::StartProcess, EINVAL);
  std::vector<std::string> args = split_windows_command_line(launch.command_line);
  std::vector<std::string> env = decode_env_block(launch.environment_block);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);
  pid_t pid = -1;
  const int image = launch.held_program != nullptr ? static_cast<int>(launch.held_program->native()) : -1;
  if (int rc = posix::spawn_detached(args.front(), argv, envp, pid, image); rc != 0) {
    return failed(SessionLaunchStep::StartProcess, rc);
  }
  // The system's own clock, not the replaceable one: this is a real wait.
  const auto deadline = std::chrono::steady_clock::now() + launch.startup_wait;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      posix::release_child(pid);
      return SessionLaunchOutcome{SessionLaunchStep::ExitedDuringStartup, {}, exit_code_of(status)};
    }
    if (r < 0 && errno != EINTR) break;  // nothing more to learn about it
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: it lives on by itself. Someone must still collect its exit
  // status, or every launch would leave a zombie behind in a long-lived
  // service; a detached thread waits for it and keeps nothing else.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    posix::release_child(pid);
  }).detach();
  return SessionLaunchOutcome{};
}

namespace session_testing {

void set_session_dir(const std::filesystem::path& dir) { g_session_dir.set(dir); }

}  // namespace session_testing

}  // namespace platform
