#include "platform/clipboard.h"

#include "posix/desktop_stub.h"

namespace platform {

struct GlobalMemory::State {};
GlobalMemory::GlobalMemory() = default;
GlobalMemory::GlobalMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlobalMemory::GlobalMemory(GlobalMemory&&) noexcept = default;
GlobalMemory& GlobalMemory::operator=(GlobalMemory&&) noexcept = default;
GlobalMemory::~GlobalMemory() = default;
std::unique_ptr<GlobalMemory::State> GlobalMemory::take() { return std::move(state_); }

common::Result<GlobalMemory> global_alloc(std::size_t) { return win32_error(kWin32NotEnoughMemory); }
bool global_write(GlobalMemory&, std::span<const std::uint8_t>) { return false; }
bool open_clipboard() { return false; }
bool close_clipboard() { return false; }
bool empty_clipboard() { return false; }
bool is_clipboard_format_available(std::uint32_t) { return false; }
bool set_clipboard_data(std::uint32_t, GlobalMemory&) { return false; }
std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t) { return std::nullopt; }
std::uint32_t clipboard_sequence_number() { return 0; }

}  // namespace platform
