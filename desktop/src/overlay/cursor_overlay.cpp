#include "cursor_overlay.h"

#include <system_error>
#include <thread>

#include "desktop/act_session.h"
#include "desktop/coordinates.h"
#include "desktop/input_thread.h"
#include "desktop/overlay_frame.h"
#include "platform/overlay_surface.h"

namespace desktop {
namespace {

constexpr const char* kOverlayClass = "KXAgentCursorOverlay";
// WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE
constexpr std::uint32_t kOverlayExStyle = 0x080800A8;
constexpr std::uint32_t kIdleTicksBeforeHide = 2399;

// The sender of the running overlay (never emptied once set) and the overlay
// thread's handle. Both outlive static destruction: the thread is never joined.
struct OverlaySlots {
  std::mutex slot_mutex;
  std::shared_ptr<OverlayChannel> sender;
  std::mutex thread_mutex;
  std::optional<std::thread> thread;
};
OverlaySlots& slots() {
  static auto* s = new OverlaySlots;
  return *s;
}

struct CursorOverlay {
  platform::OverlayWindow window;
  platform::OverlayBitmap bitmap;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool shown = false;
  std::uint32_t idle_ticks = 0;
  std::uint32_t pulse_count = 0;
};

void present_frame(CursorOverlay& overlay, std::uint8_t effect, float t) {
  render_overlay_frame(overlay.bitmap.pixels(), effect, t);
  (void)platform::show_window(overlay.window.handle(), platform::ShowCommand::ShowNoActivate);
  (void)platform::update_layered_window(overlay.window.handle(), overlay.bitmap,
                                        {wrap32(std::int64_t{overlay.x} - kOverlaySide / 2),
                                         wrap32(std::int64_t{overlay.y} - kOverlaySide / 2)});
}

}  // namespace

void OverlayChannel::send(OverlayCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    commands_.push_back(command);
  }
  ready_.notify_one();
}

OverlayChannel::Received OverlayChannel::receive_for_a_tick(OverlayCommand& command) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !commands_.empty() || sender_gone_; })) {
    return Received::TimedOut;
  }
  if (sender_gone_) return Received::Closed;
  command = commands_.front();
  commands_.pop_front();
  return Received::Command;
}

void OverlayChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    commands_.clear();
  }
  ready_.notify_all();
}

void OverlayChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  commands_.clear();
}

void cursor_overlay_thread(std::shared_ptr<OverlayChannel> receiver, bool exclude_from_capture) {
  struct ReceiverGone {
    OverlayChannel& channel;
    ~ReceiverGone() { channel.close_receiver(); }
  } receiver_gone{*receiver};

  static std::once_flag class_once;
  std::call_once(class_once, [] { (void)platform::register_overlay_class(kOverlayClass); });

  CursorOverlay overlay;
  auto window = platform::create_overlay_window(kOverlayExStyle, kOverlayClass, "", platform::kWsPopup,
                                                platform::WinRect{0, 0, kOverlaySide, kOverlaySide});
  if (!window.ok()) return;
  overlay.window = std::move(*window);
  if (exclude_from_capture) {
    (void)platform::set_window_display_affinity(overlay.window.handle(), platform::kWdaExcludeFromCapture);
  }
  auto bitmap = platform::create_overlay_bitmap(kOverlaySide, kOverlaySide);
  if (!bitmap.ok()) return;
  overlay.bitmap = std::move(*bitmap);
  (void)platform::show_window(overlay.window.handle(), platform::ShowCommand::ShowNoActivate);

  // The channel never closes while the process runs: its sender stays in the
  // process-wide slot.
  for (;;) {
    platform::pump_thread_messages();
    OverlayCommand command;
    OverlayChannel::Received received = receiver->receive_for_a_tick(command);
    if (received == OverlayChannel::Received::Closed) break;
    if (received == OverlayChannel::Received::Command) {
      overlay.x = command.x;
      overlay.y = command.y;
      if (command.effect != kOverlayRest) {
        for (int i = 0; i <= 5; ++i) {
          present_frame(overlay, command.effect, static_cast<float>(i) / 5.0f);
          // Frame pacing in real time: the input pauses' test clock is not the overlay's.
          std::this_thread::sleep_for(std::chrono::milliseconds(28));
        }
      }
      overlay.idle_ticks = 0;
      present_frame(overlay, kOverlayRest, 0.0f);
      overlay.shown = true;
    } else {
      if (overlay.shown) {
        ++overlay.pulse_count;
        present_frame(overlay, kOverlayTyping, overlay_pulse_parameter(overlay.pulse_count));
      }
      ++overlay.idle_ticks;
      if (overlay.idle_ticks > kIdleTicksBeforeHide) {
        (void)platform::show_window(overlay.window.handle(), platform::ShowCommand::Hide);
        overlay.shown = false;
      }
    }
  }
}

void start_cursor_overlay_once() {
  OverlaySlots& s = slots();
  std::lock_guard slot_lock(s.slot_mutex);
  if (s.sender) return;
  auto channel = std::make_shared<OverlayChannel>();
  std::thread thread;
  try {
    thread = std::thread(cursor_overlay_thread, channel, true);
  } catch (const std::system_error&) {
    throw ThreadFault("failed to start cursor overlay");
  }
  s.sender = channel;
  std::lock_guard thread_lock(s.thread_mutex);
  if (s.thread && s.thread->joinable()) s.thread->detach();
  s.thread = std::move(thread);
}

void stop_cursor_overlay_for_testing() {
  OverlaySlots& s = slots();
  std::lock_guard slot_lock(s.slot_mutex);
  if (s.sender) s.sender->close_sender();
  s.sender.reset();
  std::lock_guard thread_lock(s.thread_mutex);
  if (s.thread && s.thread->joinable()) s.thread->join();
  s.thread.reset();
}

bool cursor_overlay_started() {
  OverlaySlots& s = slots();
  std::lock_guard lock(s.slot_mutex);
  return s.sender != nullptr;
}

void send_overlay_command(std::int32_t x, std::int32_t y, std::uint8_t effect) {
  OverlaySlots& s = slots();
  std::lock_guard lock(s.slot_mutex);
  if (s.sender) s.sender->send({x, y, effect});
}

}  // namespace desktop
