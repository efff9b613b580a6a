#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "posix/exclusive_wake.h"

namespace platform {

namespace fs = std::filesystem;
using asio::local::stream_protocol;

namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";

common::Error errno_failure(int code) { return common::make_error(os_error_text(std::error_code(code, std::system_category()))); }

common::Result<fs::path> socket_path_for(std::string_view pipe_name) {
  if (!pipe_name.starts_with(kPipePrefix)) return errno_failure(EINVAL);
  std::string_view leaf = pipe_name.substr(kPipePrefix.size());
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return errno_failure(EINVAL);
  return machine_dir() / "pipe" / std::string(leaf);
}

// The folders decide who may put a socket at the pipe's path: each one from
// the machine folder down must be ours, no link, and writable by no one else,
// or another user could swap a folder and plant a rival server.
common::Status check_owned_folder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return last_os_error();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return common::make_error("pipe folder " + dir.string() + " must be a folder of this user that no one else may write");
  return common::ok_status();
}

common::Status check_pipe_folder(const fs::path& dir) {
  const fs::path machine = machine_dir();
  if (auto st = check_owned_folder(machine); !st) return st;
  if (::mkdir(dir.c_str(), 0755) == 0) {
    if (::chmod(dir.c_str(), 0755) != 0) return last_os_error();  // the umask may have narrowed it
  } else if (errno != EEXIST) {
    return last_os_error();
  }
  // The pipe folder and any between it and the machine folder.
  for (fs::path folder = dir; folder != machine && folder.has_relative_path(); folder = folder.parent_path()) {
    if (auto st = check_owned_folder(folder); !st) return st;
  }
  return common::ok_status();
}

// A socket left by a server that ended is replaced; a live one belongs to
// another server, which keeps it.
common::Status clear_stale_socket(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? common::ok_status() : common::Status(last_os_error());
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    return common::make_error("pipe " + path.string() + " exists and is not a socket of this user");
  asio::io_context probe_io;
  stream_protocol::socket probe(probe_io);
  std::error_code ec;
  probe.open(stream_protocol(), ec);
  if (!ec) probe.non_blocking(true, ec);
  if (!ec) probe.connect(stream_protocol::endpoint(path.string()), ec);
  if (!ec || ec == asio::error::would_block || ec == asio::error::try_again) return errno_failure(EADDRINUSE);
  if (ec == std::errc::no_such_file_or_directory) return common::ok_status();
  if (ec != asio::error::connection_refused) return common::make_error(os_error_text(ec));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_os_error();
  return common::ok_status();
}

// Out of descriptors, buffers or memory, or the client aborted its connection
// while it waited in the backlog. (Asio reports errno values in a category of
// its own.)
bool is_transient_accept_error(const std::error_code& ec) {
  if (ec.category() != asio::error::get_system_category() && ec.category() != std::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
      return true;
    default:
      return false;
  }
}

bool is_out_of_descriptors(const std::error_code& ec) {
  if (ec.category() != asio::error::get_system_category() && ec.category() != std::system_category()) return false;
  return ec.value() == EMFILE || ec.value() == ENFILE;
}

}  // namespace

// The socket's file, shared by every listener of the pipe; removed when the
// last of them closes, and only while it is still the one bound here.
struct BoundSocket {
  BoundSocket(fs::path p, const struct stat& st) : path(std::move(p)), dev(st.st_dev), ino(st.st_ino) {}
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket() {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
  }
  fs::path path;
  dev_t dev;
  ino_t ino;
};

struct PipeListener::Impl {
  explicit Impl(const asio::any_io_executor& ex) : acceptor(ex) {}
  ~Impl() {
    if (wake) wake->close();
    std::error_code ignored;
    acceptor.close(ignored);
  }

  // Declared first, destroyed last: the socket's file goes after the acceptor.
  std::shared_ptr<BoundSocket> bound;
  stream_protocol::acceptor acceptor;
  std::shared_ptr<posix::ExclusiveWake::Group> group;
  std::shared_ptr<posix::ExclusiveWake> wake;  // none: every idle listener's thread wakes per client
};

PipeListener::PipeListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeListener::PipeListener(PipeListener&&) noexcept = default;
PipeListener& PipeListener::operator=(PipeListener&&) noexcept = default;
PipeListener::~PipeListener() = default;

common::Result<PipeListener> PipeListener::open(const asio::any_io_executor& executor, std::string_view pipe_name,
                                                std::string_view /*sddl*/) {
  auto path = socket_path_for(pipe_name);
  if (!path) return std::move(path).error();
  if (auto st = check_pipe_folder(path->parent_path()); !st) return std::move(st).error();
  if (auto st = clear_stale_socket(*path); !st) return std::move(st).error();

  auto impl = std::make_unique<Impl>(executor);
  std::error_code ec;
  stream_protocol::endpoint endpoint;
  try {
    endpoint = stream_protocol::endpoint(path->string());  // throws when the path is too long
  } catch (const std::system_error& e) {
    return common::make_error(os_error_text(e.code()));
  }
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (ec) return common::make_error(os_error_text(ec));
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return last_os_error();
  impl->bound = std::make_shared<BoundSocket>(*path, st);
  // Like the pipe's access list: every local user may connect.
  if (::chmod(path->c_str(), 0666) != 0) return last_os_error();
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return common::make_error(os_error_text(ec));
  impl->group = std::make_shared<posix::ExclusiveWake::Group>();
  impl->wake = posix::ExclusiveWake::take_over(impl->acceptor.native_handle(), impl->group);
  return PipeListener(std::move(impl));
}

// A descriptor of the same listening socket, watched by `executor`'s own
// reactor: a client wakes one of the listeners' threads that wait idle, and
// one that is busy takes the next client when it is free again.
common::Result<PipeListener> PipeListener::another(const asio::any_io_executor& executor) const {
  const int fd = ::fcntl(impl_->acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_os_error();
  auto impl = std::make_unique<Impl>(executor);
  impl->bound = impl_->bound;
  std::error_code ec;
  impl->acceptor.assign(stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return common::make_error(os_error_text(ec));
  }
  impl->group = impl_->group;
  impl->wake = posix::ExclusiveWake::take_over(fd, impl->group);
  return PipeListener(std::move(impl));
}

namespace {

// A listener's wait for a client, however it ends, an exception included.
struct WaitForClient {
  WaitForClient(std::shared_ptr<posix::ExclusiveWake> w, asio::any_io_executor ex)
      : wake(std::move(w)), executor(std::move(ex)) {
    if (wake) wake->begin_wait();
  }
  WaitForClient(const WaitForClient&) = delete;
  WaitForClient& operator=(const WaitForClient&) = delete;
  ~WaitForClient() {
    if (!wake) return;
    wake->end_wait(given_up);
    // A caller that waits again at once, as a serving loop does, keeps the
    // registration (and its place among the listeners); otherwise it goes
    // before the thread sleeps.
    try {
      asio::post(executor, [w = wake] { w->drop_unless_waiting(); });
    } catch (const std::exception&) {
      wake->drop_unless_waiting();
    }
  }

  std::shared_ptr<posix::ExclusiveWake> wake;
  asio::any_io_executor executor;
  bool given_up = true;
};

}  // namespace

asio::awaitable<AcceptOutcome> PipeListener::accept() {
  WaitForClient wait(impl_->wake, impl_->acceptor.get_executor());
  auto [ec, stream] = co_await impl_->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
  wait.given_up = ec == asio::error::operation_aborted;
  if (ec) {
    AcceptOutcome failed{common::make_error(os_error_text(ec)), is_transient_accept_error(ec)};
    failed.out_of_descriptors = is_out_of_descriptors(ec);
    co_return failed;
  }
  // As a pipe instance's 64 KiB output buffer: a client that does not read
  // holds up a larger answer, as it would on Windows. (Linux doubles the
  // value for its own bookkeeping.) A refusal leaves the system's size.
  const int half_of_64_kib = 32 * 1024;
  (void)::setsockopt(stream.native_handle(), SOL_SOCKET, SO_SNDBUF, &half_of_64_kib, sizeof(half_of_64_kib));
  co_return AcceptOutcome{std::move(stream)};
}

common::Result<PipeStream> connect_pipe(const asio::any_io_executor& executor, const std::string& address) {
  PipeStream stream(executor);
  std::error_code ec;
  try {
    stream.connect(stream_protocol::endpoint(address), ec);
  } catch (const std::system_error& e) {  // the path is too long
    ec = e.code();
  }
  if (ec) return common::make_error(os_error_text(ec));
  return stream;
}

bool is_end_of_stream(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

std::size_t read_arrived(PipeStream& stream, asio::mutable_buffer into, std::error_code& ec) {
  ec.clear();
  for (;;) {
    const ssize_t n = ::recv(stream.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      if (into.size() > 0) ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ec = std::error_code(errno, asio::error::get_system_category());
    return 0;
  }
}

std::size_t write_at_once(PipeStream& stream, std::span<const asio::const_buffer> data, std::error_code& ec) {
  ec.clear();
  std::array<iovec, 4> parts{};
  std::size_t count = 0;
  for (const auto& b : data) {
    if (count == parts.size()) break;  // the caller writes the rest as it waits
    parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(stream.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) ec = std::error_code(errno, asio::error::get_system_category());
    return 0;
  }
}

std::uint64_t pipe_client_account(PipeStream& stream) {
  // The credentials the peer had when it connected, kept by the socket.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer))
    return kUnknownPipeAccount;
  return peer.uid;
}

asio::awaitable<std::error_code> wait_for_bytes(PipeStream& stream) {
  auto [ec] = co_await stream.async_wait(asio::socket_base::wait_read, asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec;
}

namespace pipe_testing {
void fail_next_instances(int) {}
}  // namespace pipe_testing

}  // namespace platform
