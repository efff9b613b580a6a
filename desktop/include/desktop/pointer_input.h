// The pointer routines of the input thread, the foreground helpers around
// them, and the process-wide hold on the multithreaded COM apartment.
//
// The routines in `input_routines` run on the calling thread and must be
// called on the input thread (through run_on_input_thread); the other
// functions say where they run.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "desktop/automation_refs.h"
#include "desktop/coordinates.h"
#include "desktop/input_thread.h"
#include "desktop/screen_rect.h"
#include "platform/synthetic_input.h"
#include "platform/uia.h"

namespace desktop {

namespace input_routines {

// Moves the cursor and sends one zero-motion move event; input not blocked.
void hover_at(ScreenPoint p);
// Input blocked; move, 30 ms, left down, 20 ms, left up.
void left_click_at(ScreenPoint p);
// Input blocked; move; the events of the click in one SendInput call.
void double_click_at(ScreenPoint p);
void right_click_at(ScreenPoint p);
void middle_click_at(ScreenPoint p);
// Input blocked; move; one wheel event of notches * 120 (positive: away from the user).
void wheel_at(ScreenPoint p, std::int32_t notches);
// Input blocked; left down at `start`, 40 ms, ten moves 15 ms apart ending at
// start + (dx, dy), left up.
void drag_by(ScreenPoint start, std::int32_t dx, std::int32_t dy);
// Input blocked; the whole list in one SendInput call.
void send_raw_inputs(const std::vector<platform::InputEvent>& events);
// Brings the window to the foreground: restored when minimised, then up to
// five tries 60 ms apart.
void bring_to_foreground(WindowHandle hwnd);
// A left click whose cursor position is checked first; input not blocked.
common::Status click_at_verified(ScreenPoint p);

}  // namespace input_routines

// Holds the user's input off while alive (BlockInput), and lets it go on every
// way out of the scope.
class InputBlock {
 public:
  InputBlock();
  ~InputBlock();
  InputBlock(const InputBlock&) = delete;
  InputBlock& operator=(const InputBlock&) = delete;
};

// BlockInput(TRUE) / BlockInput(FALSE); the system's answer is ignored.
void block_input();
void unblock_input();

// Queues left_click_at at the rectangle's centre and waits.
void click_element_centre(const ScreenRect& rect);

// Queues bring_to_foreground and waits; whether it worked is not reported.
void focus_on_input_thread(WindowHandle hwnd);

// The job the executor queues for a click at an explicit coordinate: the
// verified click, with its own reply.
PreparedInputJob<common::Status> physical_click_job(ScreenPoint p);

// On the calling thread: minimises and restores the window's root and asks
// for it to be the foreground window, up to eight tries 80 ms apart.
void force_foreground(WindowHandle hwnd);

// The root window (GA_ROOT), or the window itself when it has none.
WindowHandle root_window_of(WindowHandle hwnd);

// Whether the element's own window has the foreground window's root as its
// root; false when its window handle cannot be read.
bool is_foreground_root(const platform::UiaElement& element);

// Keeps the process's multithreaded apartment alive for the whole run (one
// CoIncrementMTAUsage per process). Every call answers the outcome of the
// first, a failure with the same text each time.
common::Status ensure_process_mta();

}  // namespace desktop
