// Stand-in for the interactive desktop itself: windows, focus, Z order, scenes.
// What happens on the stand-in desktop: finding windows and elements, the
// Z order and the foreground, and the scenes' reactions to what is done to
// them. All of it runs inside one visit (store.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "standin/desktop/model.h"
#include "standin/desktop/store.h"

namespace platform::standin_desktop {

Window* find_window(Desktop& d, std::uint64_t hwnd);
App* find_app(Desktop& d, std::uint32_t pid);

struct ControlHit {
  Window* top = nullptr;
  Control* control = nullptr;
};
// A Win32 child control anywhere under a top-level window.
ControlHit find_control(Desktop& d, std::uint64_t hwnd);

// The element trees a window shows now: its current page's, then its own.
std::vector<std::vector<Element>*> shown_roots(Window& w);
Element* find_element(Window& w, std::string_view id);
// Every shown element in tree order (parents before children).
std::vector<Element*> shown_elements(Window& w);
Rect screen_rect(const Window& w, const Element& e);
// Off-screen as UI Automation reports it: by the scene, or because the
// window is minimised or hidden.
bool element_offscreen(const Window& w, const Element& e);

// Moves a window to the top of its band (topmost windows above the rest);
// the windows it owns come along, above it.
void raise_window(Desktop& d, std::uint64_t hwnd);
// As the system keeps them: every owned window above its owner (an owner of
// the topmost band lifts its owned windows into that band too).
void keep_owned_above_owners(Desktop& d);
// Makes a window the foreground window (raised); journals the change.
void set_foreground(Visit& v, std::uint64_t hwnd);
// Removes a window, the windows it owns and its clipboard/foreground marks.
void remove_window(Visit& v, std::uint64_t hwnd);

// Something happened to an element (or a key, or an observation): runs the
// matching reactions of the window's application. `trigger` is e.g.
// {"invoke": "next"}; `state` carries the toggle state for toggle triggers.
void fire(Visit& v, Window& w, std::string_view kind, std::string_view id,
          std::optional<std::string_view> state = std::nullopt);
void fire_key(Visit& v, Window& w, std::int32_t vk);
void fire_observation(Visit& v, Window& w);

// What the application does when an element is used, by UI Automation or
// by input: the change and the reactions it triggers. The element may be
// gone afterwards.
void act_invoke(Visit& v, Window& w, Element& e);
void act_toggle(Visit& v, Window& w, Element& e);
void act_select(Visit& v, Window& w, Element& e);
void act_expand(Visit& v, Window& w, Element& e, bool expand);
void act_set_value(Visit& v, Window& w, Element& e, std::string value);
// Text typed or pasted into the focused element (appended to its value).
void act_type(Visit& v, Window& w, Element& e, const std::string& text, bool pasted);

// Runs effects now for application `pid`, its window `hwnd` the default.
void apply_effects(Visit& v, std::uint32_t pid, std::uint64_t hwnd, const common::json::Value& effects);

// An application is gone: its windows, reactions and pending effects.
void end_app(Visit& v, std::uint32_t pid);

// The visit's upkeep: ended applications and due effects.
void sweep_ended_apps(Visit& v);
void run_due_effects(Visit& v);

// Shows a scene for process `pid`; the windows' handles in scene order.
common::Result<std::vector<std::uint64_t>> show_scene_in(Visit& v, std::uint32_t pid, std::string_view image,
                                                         const common::json::Value& scene);

}  // namespace platform::standin_desktop
