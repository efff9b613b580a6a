// The server end of a local named pipe. On Windows the pipe "\\.\pipe\NAME"
// with overlapped instances; on the POSIX stand-in the Unix-domain socket
// <machine>/pipe/NAME. Both give byte streams driven by an Asio runtime.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

#include "common/result.h"

namespace platform {

// One connected client: a pipe instance (Windows) or an accepted socket.
#ifdef _WIN32
using PipeStream = asio::windows::stream_handle;
#else
using PipeStream = asio::local::stream_protocol::socket;
#endif

// What one wait for a client gave: the client's stream, or why there is none.
struct AcceptOutcome {
  common::Result<PipeStream> stream;
  // The failure may pass: the system is short of files, handles or memory
  // for the moment, or the client left before the accept completed. Waiting
  // a little and accepting again can succeed.
  bool transient = false;
};

class PipeListener {
 public:
  // Becomes the server of `pipe_name` ("\\.\pipe\NAME") on `executor`;
  // every client's stream is bound to `executor` too, so a client is served
  // on the context that accepted it.
  //
  // Windows: `sddl` is converted once into the security descriptor of every
  // instance; the first instance is created as the pipe's first, so a pipe of
  // that name that already exists (another server, or a squatter) is a
  // failure. Instances are byte-mode, overlapped, reject remote clients and
  // have 64 KiB buffers.
  //
  // POSIX: `sddl` is not read. Any local user may connect (socket mode 0666);
  // only this process's user may create or replace the socket: its folder is
  // created 0755, and it and every folder above it up to the machine folder
  // are refused when one is a link, belongs to another user, or group/world
  // may write it; an existing socket is replaced only when it is a dead
  // socket of this user (a live one means another server).
  static common::Result<PipeListener> open(const asio::any_io_executor& executor, std::string_view pipe_name,
                                           std::string_view sddl);

  // Another listener of the same pipe, waiting on `executor` beside this one
  // and handing its clients over there; each client goes to one listener.
  // Windows: one more instance of the pipe; POSIX: the same socket. The pipe
  // lasts while any of them is open.
  common::Result<PipeListener> another(const asio::any_io_executor& executor) const;

  PipeListener(PipeListener&&) noexcept;
  PipeListener& operator=(PipeListener&&) noexcept;
  // Closes the waiting instance (POSIX: the last listener of the pipe
  // removes the socket).
  ~PipeListener();

  // Waits until a client connects and hands over its stream. Windows: the
  // waiting instance is the one handed over, and the next instance is created
  // at once to wait for the next client (or, when that fails, by the next
  // call, which then reports the failure). A client that connected and
  // already went away is still handed over. Cancelling the wait (per-operation cancellation) makes it
  // fail with "operation aborted".
  asio::awaitable<AcceptOutcome> accept();

 private:
  struct Impl;
  explicit PipeListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client end of a server's pipe. `address`: Windows "\\.\pipe\NAME"
// (when every instance is busy it waits a few seconds for a free one);
// POSIX the socket's path (the pipe's name is mapped by the server's machine
// folder, which a client in another process need not share). The stream is
// usable with synchronous and asynchronous reads and writes on `executor`.
common::Result<PipeStream> connect_pipe(const asio::any_io_executor& executor, const std::string& address);

// The client went away: end of file, or a broken or reset pipe.
bool is_end_of_stream(const std::error_code& ec);

}  // namespace platform
