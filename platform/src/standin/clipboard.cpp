// Stand-in for the clipboard and its global memory blocks: one per desktop world.
#include "platform/clipboard.h"

#include <cstring>

#include "platform/hresult.h"
#include "standin/desktop/world.h"

namespace platform {

using namespace standin_desktop;
namespace json = common::json;

struct GlobalMemory::State {
  std::vector<std::uint8_t> bytes;
};
GlobalMemory::GlobalMemory() = default;
GlobalMemory::GlobalMemory(std::unique_ptr<State> state) : state_(std::move(state)) {}
GlobalMemory::GlobalMemory(GlobalMemory&&) noexcept = default;
GlobalMemory& GlobalMemory::operator=(GlobalMemory&&) noexcept = default;
GlobalMemory::~GlobalMemory() = default;
std::unique_ptr<GlobalMemory::State> GlobalMemory::take() { return std::move(state_); }

namespace {

// Runs `fn` in a visit; false (with ERROR_ACCESS_DENIED) when the desktop
// cannot be reached.
bool clip(const std::function<bool(Visit&, Clipboard&)>& fn) {
  bool ok = false;
  auto st = visit_desktop([&](Visit& v) { ok = fn(v, v.d.clipboard); });
  if (!st) {
    set_last_error(kWin32AccessDenied);
    return false;
  }
  return ok;
}

json::Object fields(std::initializer_list<std::pair<const std::string, json::Value>> f) { return json::Object(f); }

}  // namespace

common::Result<GlobalMemory> global_alloc(std::size_t size) {
  // The stand-in refuses what a real machine could not give either.
  if (size > (std::size_t{1} << 30)) {
    set_last_error(kWin32NotEnoughMemory);
    return win32_error(kWin32NotEnoughMemory);
  }
  auto s = std::make_unique<GlobalMemory::State>();
  s->bytes.assign(size, 0);
  return GlobalMemory(std::move(s));
}

bool global_write(GlobalMemory& block, std::span<const std::uint8_t> bytes) {
  if (!block.valid() || bytes.size() > block.state()->bytes.size()) return false;
  if (!bytes.empty()) std::memcpy(block.state()->bytes.data(), bytes.data(), bytes.size());
  return true;
}

bool open_clipboard() {
  bool ok = clip([](Visit& v, Clipboard& c) {
    bool free = !c.test_held && (c.owner_pid == 0 || c.owner_pid == v.self);
    if (free) c.owner_pid = v.self;
    v.log("clipboard_open", fields({{"ok", free}}));
    return free;
  });
  if (!ok) set_last_error(kWin32AccessDenied);
  return ok;
}

bool close_clipboard() {
  bool ok = clip([](Visit& v, Clipboard& c) {
    bool mine = c.owner_pid == v.self;
    if (mine) c.owner_pid = 0;
    v.log("clipboard_close", fields({{"ok", mine}}));
    return mine;
  });
  if (!ok) set_last_error(kWin32ClipboardNotOpen);
  return ok;
}

bool empty_clipboard() {
  bool ok = clip([](Visit& v, Clipboard& c) {
    bool mine = c.owner_pid == v.self;
    if (mine) {
      c.format = 0;
      c.data.clear();
      ++c.seq;
    }
    v.log("clipboard_empty", fields({{"ok", mine}}));
    return mine;
  });
  if (!ok) set_last_error(kWin32ClipboardNotOpen);
  return ok;
}

bool is_clipboard_format_available(std::uint32_t format) {
  return clip([&](Visit&, Clipboard& c) { return c.format != 0 && c.format == format; });
}

bool set_clipboard_data(std::uint32_t format, GlobalMemory& block) {
  if (!block.valid()) return false;
  bool ok = clip([&](Visit& v, Clipboard& c) {
    bool mine = c.owner_pid == v.self;
    if (mine) {
      c.format = format;
      c.data.assign(block.state()->bytes.begin(), block.state()->bytes.end());
      ++c.seq;
    }
    v.log("clipboard_set", fields({{"ok", mine},
                                   {"format", json::Value(static_cast<std::uint64_t>(format))},
                                   {"size", json::Value(static_cast<std::uint64_t>(block.state()->bytes.size()))}}));
    return mine;
  });
  if (!ok) {
    set_last_error(kWin32ClipboardNotOpen);
    return false;
  }
  block.take();
  return true;
}

std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t format) {
  std::optional<std::vector<std::uint8_t>> out;
  clip([&](Visit& v, Clipboard& c) {
    bool mine = c.owner_pid == v.self;
    if (mine && c.format != 0 && c.format == format) out.emplace(c.data.begin(), c.data.end());
    v.log("clipboard_get", fields({{"ok", out.has_value()}, {"format", json::Value(static_cast<std::uint64_t>(format))}}));
    return out.has_value();
  });
  return out;
}

std::uint32_t clipboard_sequence_number() {
  std::uint32_t seq = 0;
  clip([&](Visit&, Clipboard& c) {
    seq = c.seq;
    return true;
  });
  return seq;
}

}  // namespace platform
