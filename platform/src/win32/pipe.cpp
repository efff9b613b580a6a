#include "platform/pipe.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <asio/experimental/as_tuple.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>

#include "common/text.h"
#include "platform/os_error.h"
#include "win32/win32_util.h"

namespace platform {

namespace {

constexpr DWORD kBufferBytes = 65536;

// Test-only: how many of the next instances fail to be created.
std::atomic<int> g_failing_instances{0};

// Shortages that pass, and clients that left before their connection was
// complete: the server waits a little and creates a fresh instance.
bool is_transient(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return false;
  switch (ec.value()) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_PIPE_BUSY:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return true;
    default:
      return false;
  }
}

// Takes `h` into a stream on `executor` (its completion port), or closes it.
common::Result<PipeStream> adopt(const asio::any_io_executor& executor, HANDLE h) {
  PipeStream stream(executor);
  std::error_code ec;
  stream.assign(h, ec);
  if (ec) {
    CloseHandle(h);
    return common::make_error(os_error_text(ec));
  }
  return stream;
}

}  // namespace

// What every listener of one pipe shares: its name and the security
// descriptor of its instances.
struct PipeIdentity {
  ~PipeIdentity() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  std::wstring name;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// Every listener holds an instance of the pipe from its start to its end, and
// makes the next one before it lets the current one go: so while any listener
// lives, the pipe's name has an instance of ours, and an instance made later
// joins our own pipe. Only the first instance, made while none of ours
// exists, could meet a pipe someone else made; it is made as the pipe's first.
struct PipeListener::Impl {
  ~Impl() {  // closes the instances it holds
    waiting.reset();
    connected.reset();
  }

  // One instance of the pipe, associated with the completion port of this
  // listener's executor.
  common::Result<PipeStream> create_instance(DWORD extra_open_mode) {
    if (g_failing_instances > 0 && g_failing_instances.fetch_sub(1) > 0)
      return common::make_error(os_error_text(std::error_code(ERROR_NO_SYSTEM_RESOURCES, std::system_category())));
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = pipe->descriptor;
    sa.bInheritHandle = FALSE;
    HANDLE h = CreateNamedPipeW(pipe->name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extra_open_mode,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &sa);
    if (h == INVALID_HANDLE_VALUE) return last_os_error();
    return adopt(executor, h);
  }

  // Makes the next instance while those held stay open; once it exists it is
  // the waiting one, and an earlier waiting one is closed only then.
  common::Status replace_waiting() {
    auto next = create_instance(0);
    if (!next) return std::move(next).error();
    waiting.emplace(std::move(*next));
    return common::ok_status();
  }

  std::shared_ptr<const PipeIdentity> pipe;
  asio::any_io_executor executor;
  std::optional<PipeStream> waiting;    // listening for the next client
  std::optional<PipeStream> connected;  // a client kept until the next instance exists
};

PipeListener::PipeListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeListener::PipeListener(PipeListener&&) noexcept = default;
PipeListener& PipeListener::operator=(PipeListener&&) noexcept = default;
PipeListener::~PipeListener() = default;

common::Result<PipeListener> PipeListener::open(const asio::any_io_executor& executor, std::string_view pipe_name,
                                                std::string_view sddl) {
  auto pipe = std::make_shared<PipeIdentity>();
  pipe->name = win32::wide(pipe_name);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::wide(sddl).c_str(), SDDL_REVISION_1, &pipe->descriptor,
                                                            nullptr))
    return last_os_error();
  auto impl = std::make_unique<Impl>();
  impl->pipe = std::move(pipe);
  impl->executor = executor;
  // The first instance must create the pipe: if the name is already served,
  // by a squatter or a second server, this fails instead of joining it. While
  // the listeners run, an instance of ours always exists (each creates its
  // next instance before it hands a connected one over, which may then be
  // closed), so no one else can create the pipe afresh in between.
  auto first = impl->create_instance(FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (!first) return std::move(first).error();
  impl->waiting.emplace(std::move(*first));
  return PipeListener(std::move(impl));
}

// One more instance, waiting beside this listener's: created while this
// listener's instance holds the name, so it joins our pipe.
common::Result<PipeListener> PipeListener::another(const asio::any_io_executor& executor) const {
  auto impl = std::make_unique<Impl>();
  impl->pipe = impl_->pipe;
  impl->executor = executor;
  auto instance = impl->create_instance(0);
  if (!instance) return std::move(instance).error();
  impl->waiting.emplace(std::move(*instance));
  return PipeListener(std::move(impl));
}

asio::awaitable<AcceptOutcome> PipeListener::accept() {
  Impl& im = *impl_;
  // A client that connected when no next instance could be made is handed
  // over once one exists: until then its instance holds the name.
  if (im.connected) {
    if (auto st = im.replace_waiting(); !st) co_return AcceptOutcome{std::move(st).error(), true};
    PipeStream client = std::move(*im.connected);
    im.connected.reset();
    co_return AcceptOutcome{std::move(client)};
  }
  HANDLE native = im.waiting->native_handle();
  // The cancellation hook outlives the wait in the coroutine's slot; once the
  // wait is over it must not touch the handle, which by then has an owner.
  auto waiting_for_client = std::make_shared<bool>(true);
  // The initiation is a named object, not a temporary of the co_await
  // expression: GCC 12 destroys such a temporary twice, which released the
  // flag's shared state once too often and corrupted the heap.
  auto start_wait = [&im, native, waiting_for_client](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([native, waiting_for_client](asio::cancellation_type) {
        if (*waiting_for_client) CancelIoEx(native, nullptr);
      });
    }
    asio::windows::overlapped_ptr op(im.waiting->get_executor(), std::move(handler));
    BOOL ok = ConnectNamedPipe(native, op.get());
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (ok || err == ERROR_IO_PENDING) {
      op.release();  // the completion port reports the outcome
    } else if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) {
      // Connected before the wait, possibly gone again: the task meets
      // the end of the stream.
      op.complete(std::error_code(), 0);
    } else {
      op.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
    }
  };
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto [ec, bytes] = co_await asio::async_initiate<decltype(token), void(std::error_code, std::size_t)>(
      std::move(start_wait), token);
  (void)bytes;
  *waiting_for_client = false;
  if (ec) {
    // The instance stays: cancelled, it waits again on the next call; after a
    // failure it is disconnected to wait again, or a fresh one made beside it
    // takes its place.
    if (ec != asio::error::operation_aborted && !DisconnectNamedPipe(native)) (void)im.replace_waiting();
    co_return AcceptOutcome{common::make_error(os_error_text(ec)), is_transient(ec)};
  }
  // The connection may close its instance as soon as it has it: the next one
  // must exist first. When it cannot be made, the client waits here and the
  // failure is reported as one that passes; the next call tries again.
  im.connected.emplace(std::move(*im.waiting));
  im.waiting.reset();
  if (auto st = im.replace_waiting(); !st) co_return AcceptOutcome{std::move(st).error(), true};
  PipeStream client = std::move(*im.connected);
  im.connected.reset();
  co_return AcceptOutcome{std::move(client)};
}

std::size_t read_arrived(PipeStream&, asio::mutable_buffer, std::error_code& ec) {
  ec.clear();
  return 0;
}

std::size_t write_at_once(PipeStream&, std::span<const asio::const_buffer>, std::error_code& ec) {
  ec.clear();
  return 0;
}

asio::awaitable<std::error_code> wait_for_bytes(PipeStream&) { co_return std::error_code(); }

std::uint64_t pipe_client_account(PipeStream& stream) {
  // The user of the client's process: a client that already ended, or whose
  // process this one may not query, is of the unknown account.
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(stream.native_handle(), &pid)) return kUnknownPipeAccount;
  return win32::process_user_key(pid).value_or(kUnknownPipeAccount);
}

namespace pipe_testing {
void fail_next_instances(int n) { g_failing_instances = n; }
}  // namespace pipe_testing

common::Result<PipeStream> connect_pipe(const asio::any_io_executor& executor, const std::string& address) {
  std::wstring name = win32::wide(address);
  // Busy is counted in time, not in tries: a wait ends as soon as any
  // instance is free, and others waiting may take it first, so a few tries
  // can all be lost within a moment while the server is seating clients.
  constexpr DWORD kBusyPatienceMs = 20000;
  const ULONGLONG busy_until = GetTickCount64() + kBusyPatienceMs;
  for (;;) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return adopt(executor, h);
    DWORD err = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (err != ERROR_PIPE_BUSY || now >= busy_until)
      return common::make_error(os_error_text(std::error_code(static_cast<int>(err), std::system_category())));
    // Every instance has a client; the server makes the next one shortly.
    WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<ULONGLONG>(busy_until - now, 2000)));
  }
}

bool is_end_of_stream(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         (ec.category() == std::system_category() && ec.value() == ERROR_PIPE_NOT_CONNECTED);
}

}  // namespace platform
