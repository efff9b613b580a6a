// Starting a program that keeps nothing of its caller, shared by the POSIX
// implementations.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::posix {

// posix_spawn of `path` with standard streams on /dev/null, no other
// descriptor, default signal handling and a session of its own, so that the
// caller's terminal and process group never reach it. `argv` and `envp` end
// with a null pointer. Returns 0 or the errno value. The child is claimed
// (own_children.h): the caller collects it and then releases it. With
// `image` (a held file's descriptor, protected_dir.h) the program is read
// through it instead of from `path` (held_exec.h); the descriptor itself is
// not handed on.
int spawn_detached(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp, pid_t& pid,
                   int image = -1);

}  // namespace platform::posix
