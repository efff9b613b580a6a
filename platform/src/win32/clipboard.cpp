#include "platform/clipboard.h"

#include <windows.h>

#include <cstring>

#include "desktop_util.h"

namespace platform {

struct GlobalMemory::State {
  HGLOBAL block = nullptr;
  ~State() {
    if (block != nullptr) GlobalFree(block);
  }
};

GlobalMemory::GlobalMemory() = default;
GlobalMemory::GlobalMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlobalMemory::GlobalMemory(GlobalMemory&&) noexcept = default;
GlobalMemory& GlobalMemory::operator=(GlobalMemory&&) noexcept = default;
GlobalMemory::~GlobalMemory() = default;
std::unique_ptr<GlobalMemory::State> GlobalMemory::take() { return std::move(state_); }

common::Result<GlobalMemory> global_alloc(std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return win32::last_win32_error();
  auto state = std::make_unique<GlobalMemory::State>();
  state->block = block;
  return GlobalMemory(std::move(state));
}

bool global_write(GlobalMemory& block, std::span<const std::uint8_t> bytes) {
  auto* s = block.state();
  if (s == nullptr || s->block == nullptr) return false;
  if (bytes.size() > GlobalSize(s->block)) return false;
  void* p = GlobalLock(s->block);
  if (p == nullptr) return false;
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(s->block);
  return true;
}

bool open_clipboard() { return OpenClipboard(nullptr) != FALSE; }
bool close_clipboard() { return CloseClipboard() != FALSE; }
bool empty_clipboard() { return EmptyClipboard() != FALSE; }
bool is_clipboard_format_available(std::uint32_t format) { return IsClipboardFormatAvailable(format) != FALSE; }

bool set_clipboard_data(std::uint32_t format, GlobalMemory& block) {
  auto* s = block.state();
  if (s == nullptr || s->block == nullptr) return false;
  if (SetClipboardData(format, s->block) == nullptr) return false;
  // The clipboard owns the block now.
  s->block = nullptr;
  block.take();
  return true;
}

std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t format) {
  HANDLE data = GetClipboardData(format);
  if (data == nullptr) return std::nullopt;
  const void* p = GlobalLock(data);
  if (p == nullptr) return std::nullopt;
  std::size_t size = GlobalSize(data);
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  std::vector<std::uint8_t> copy(bytes, bytes + size);
  GlobalUnlock(data);
  return copy;
}

std::uint32_t clipboard_sequence_number() { return GetClipboardSequenceNumber(); }

}  // namespace platform
