// The clipboard and the movable global memory blocks it holds.
//
// Win32: OpenClipboard(nullptr), CloseClipboard, EmptyClipboard,
// IsClipboardFormatAvailable, GetClipboardData, SetClipboardData,
// GetClipboardSequenceNumber, GlobalAlloc(GMEM_MOVEABLE), GlobalLock,
// GlobalUnlock, GlobalSize, GlobalFree.
//
// POSIX stand-in: one clipboard per stand-in desktop, shared by its
// processes: at most one format's data as a memory block of the exact size
// it was given (so text without a terminating 0 can be put there), a
// sequence number that grows with every change, and an owner: while one
// process has it open (a test can hold it), opening fails with
// ERROR_ACCESS_DENIED. A process that ends closes what it held open. Every
// operation is written to the journal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.h"

namespace platform {

// Clipboard formats.
inline constexpr std::uint32_t kCfText = 1;
inline constexpr std::uint32_t kCfBitmap = 2;
inline constexpr std::uint32_t kCfDib = 8;
inline constexpr std::uint32_t kCfUnicodeText = 13;

// A movable global memory block; freed when destroyed unless it was handed
// to the clipboard. Move-only.
class GlobalMemory {
 public:
  struct State;  // defined by each implementation
  GlobalMemory();
  explicit GlobalMemory(std::unique_ptr<State> state);
  GlobalMemory(GlobalMemory&&) noexcept;
  GlobalMemory& operator=(GlobalMemory&&) noexcept;
  ~GlobalMemory();
  bool valid() const { return state_ != nullptr; }
  State* state() const { return state_.get(); }
  // Gives up ownership (the clipboard took the block).
  std::unique_ptr<State> take();

 private:
  std::unique_ptr<State> state_;
};

// GlobalAlloc(GMEM_MOVEABLE, size) with zeroed contents.
common::Result<GlobalMemory> global_alloc(std::size_t size);
// GlobalLock, copy of `bytes` to the start of the block, GlobalUnlock; false
// when the lock fails or the bytes do not fit.
bool global_write(GlobalMemory& block, std::span<const std::uint8_t> bytes);

// OpenClipboard(nullptr) once; false when another process holds it open.
bool open_clipboard();
bool close_clipboard();
// EmptyClipboard; needs the clipboard open by this process.
bool empty_clipboard();
bool is_clipboard_format_available(std::uint32_t format);
// SetClipboardData: on success the block belongs to the clipboard (the
// argument is left empty); on failure the caller keeps it.
bool set_clipboard_data(std::uint32_t format, GlobalMemory& block);
// GetClipboardData + GlobalLock + GlobalSize + GlobalUnlock: a copy of the
// whole block, exactly its size; nullopt when there is no data of that format
// or the lock fails. Needs the clipboard open by this process.
std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t format);
// GetClipboardSequenceNumber.
std::uint32_t clipboard_sequence_number();

}  // namespace platform
