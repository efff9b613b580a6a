// Bytes straight to the process's standard output or error, past the C
// runtime's buffers and locks: the log writer may stay blocked here (a pipe
// nobody reads, a console with a selection) while the process exits, and
// exit takes those locks.
#pragma once

#include <string_view>

#include "common/log_queue.h"

namespace platform {

// POSIX: write(2) on descriptor 1 or 2. Win32: WriteFile on the standard
// handle, each "\n" written as "\r\n" as the C runtime's text streams write
// it. Whether all of it was written; false when the stream is not attached
// or is closed. Blocks while the stream does.
bool write_std_stream(common::log_queue::Stream stream, std::string_view bytes);

}  // namespace platform
