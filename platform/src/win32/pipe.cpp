#include "platform/pipe.h"

#include <windows.h>
#include <sddl.h>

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

struct PipeListener::Impl {
  ~Impl() { waiting.reset(); }  // closes the instance that waits for a client

  // One instance of the pipe, associated with the completion port of this
  // listener's executor.
  common::Result<PipeStream> create_instance(DWORD extra_open_mode) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = pipe->descriptor;
    sa.bInheritHandle = FALSE;
    HANDLE h = CreateNamedPipeW(pipe->name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extra_open_mode,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &sa);
    if (h == INVALID_HANDLE_VALUE) {
      create_failure = last_os_error_code();
      return common::make_error(os_error_text(create_failure));
    }
    PipeStream stream(executor);
    std::error_code ec;
    stream.assign(h, ec);
    if (ec) {
      CloseHandle(h);
      create_failure = ec;
      return common::make_error(os_error_text(ec));
    }
    return stream;
  }

  std::shared_ptr<const PipeIdentity> pipe;
  asio::any_io_executor executor;
  std::error_code create_failure;  // why the last instance could not be created
  std::optional<PipeStream> waiting;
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
  if (!im.waiting) {
    auto next = im.create_instance(0);
    if (!next) co_return AcceptOutcome{std::move(next).error(), is_transient(im.create_failure)};
    im.waiting.emplace(std::move(*next));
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
    im.waiting.reset();  // the next call creates a fresh instance
    co_return AcceptOutcome{common::make_error(os_error_text(ec)), is_transient(ec)};
  }
  PipeStream connected = std::move(*im.waiting);
  im.waiting.reset();
  // The connection may close its instance as soon as it has it: the next
  // one must exist first, so that an instance of ours always holds the name. If it cannot be created now, the next call tries
  // again and reports why.
  if (auto next = im.create_instance(0)) im.waiting.emplace(std::move(*next));
  co_return AcceptOutcome{std::move(connected)};
}

common::Result<PipeStream> connect_pipe(const asio::any_io_executor& executor, const std::string& address) {
  std::wstring name = win32::wide(address);
  constexpr int kBusyWaits = 3;
  for (int waits = 0;; ++waits) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return adopt(executor, h);
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY || waits == kBusyWaits)
      return common::make_error(os_error_text(std::error_code(static_cast<int>(err), std::system_category())));
    // Every instance has a client; the server makes the next one shortly.
    WaitNamedPipeW(name.c_str(), 2000);
  }
}

bool is_end_of_stream(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         (ec.category() == std::system_category() && ec.value() == ERROR_PIPE_NOT_CONNECTED);
}

}  // namespace platform
