// The arguments this program was started with, after its own path, in UTF-8.
#pragma once

#include <string>
#include <vector>

namespace platform {

// On Windows `argv` is in the ANSI code page, which cannot hold every name a
// path may have, so the wide command line is read instead; elsewhere `argv`
// is taken as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
