// The cursor overlay thread and its command channel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace desktop {

// A move-to command for the overlay.
struct OverlayCommand {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint8_t effect = 0;
};

// The overlay's unbounded command channel. Sending never blocks; once the
// receiving overlay thread has ended, commands are discarded.
class OverlayChannel {
 public:
  void send(OverlayCommand command);
  enum class Received { Command, TimedOut, Closed };
  // Waits up to 50 ms for a command.
  Received receive_for_a_tick(OverlayCommand& command);
  void close_receiver();
  // Closes the sending side: queued commands are dropped and the receiver ends.
  void close_sender();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<OverlayCommand> commands_;
  bool receiver_gone_ = false;
  bool sender_gone_ = false;
};

// Starts the overlay thread unless one was started before in this process.
void start_cursor_overlay_once();

// Ends the overlay thread and forgets it, so that the next act session starts
// a new one. Tests only: each test has a desktop of its own, and an overlay
// left running would draw on the next test's desktop.
void stop_cursor_overlay_for_testing();

// The overlay thread's body: creates the click-through window and its bitmap,
// then draws what the commands ask until its channel closes.
void cursor_overlay_thread(std::shared_ptr<OverlayChannel> receiver, bool exclude_from_capture);

}  // namespace desktop
