// The server end of a local named pipe. On Windows the pipe "\\.\pipe\NAME"
// with overlapped instances; on the POSIX stand-in the Unix-domain socket
// <machine>/pipe/NAME. Both give byte streams driven by an Asio runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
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
  // The process (or the system) has no descriptor left for the client, who
  // still waits to be accepted: closing one of the server's connections makes
  // room for it (POSIX; a Windows instance is made before it is waited on).
  bool out_of_descriptors = false;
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

  // Waits until a client connects and hands over its stream. A client that
  // connected and already went away is still handed over. Cancelling the wait
  // (per-operation cancellation) makes it fail with "operation aborted".
  //
  // Windows: the waiting instance is the one handed over, once the next
  // instance exists to wait for the next client; when that cannot be made,
  // the failure is reported as one that passes and the client is kept until a
  // later call has made it. A failed wait keeps its instance too. So the
  // pipe's name has an instance of ours for as long as a listener lives, and
  // no instance but the first is made while none of ours exists.
  asio::awaitable<AcceptOutcome> accept();

 private:
  struct Impl;
  explicit PipeListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client end of a server's pipe. `address`: Windows "\\.\pipe\NAME"
// (when every instance is busy it waits for a free one, up to 20 s);
// POSIX the socket's path (the pipe's name is mapped by the server's machine
// folder, which a client in another process need not share). The stream is
// usable with synchronous and asynchronous reads and writes on `executor`.
common::Result<PipeStream> connect_pipe(const asio::any_io_executor& executor, const std::string& address);

// The client went away: end of file, or a broken or reset pipe.
bool is_end_of_stream(const std::error_code& ec);

// Reading and writing without waiting, so that a server needs no buffer, no
// timer and no trip through its runtime for what can be done at once. POSIX
// reads what has already arrived and writes what the socket takes now; a
// Windows pipe instance is read and written through the completion port only,
// so there both do nothing. The bytes read or written; `ec` on failure, the
// end of the stream included.
std::size_t read_arrived(PipeStream& stream, asio::mutable_buffer into, std::error_code& ec);
std::size_t write_at_once(PipeStream& stream, std::span<const asio::const_buffer> data, std::error_code& ec);

// Whether a stream can be waited on for its client's bytes without a buffer
// to read them into (POSIX). On Windows a read, with its buffer, is the wait.
#ifdef _WIN32
inline constexpr bool kWaitsForBytesWithoutBuffer = false;
#else
inline constexpr bool kWaitsForBytesWithoutBuffer = true;
#endif
// Waits until bytes have arrived, or the stream has ended or failed (then
// reading tells which); cancelled by closing the stream. POSIX only.
asio::awaitable<std::error_code> wait_for_bytes(PipeStream& stream);

// The account of the client on a stream's other end, as an opaque key: the
// peer's user id (POSIX), or a hash of the user SID of the client's process
// (Windows). A server shares its places among accounts by it and uses it for
// nothing else. kUnknownPipeAccount when the system does not tell, as when
// the client has already gone.
inline constexpr std::uint64_t kUnknownPipeAccount = ~std::uint64_t{0};
std::uint64_t pipe_client_account(PipeStream& stream);

// Test-only: on Windows the next `n` instances of any pipe fail to be
// created, as when the system is short of resources. Nothing on POSIX.
namespace pipe_testing {
void fail_next_instances(int n);
}  // namespace pipe_testing

}  // namespace platform
