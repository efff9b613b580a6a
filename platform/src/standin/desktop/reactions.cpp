// The scenes' reactions: triggers matched against what was done to a
// window, and the effects they run, at once or when their time comes.
#include <algorithm>

#include "standin/desktop/world.h"

namespace platform::standin_desktop {
namespace {

namespace json = common::json;
using json::Object;
using json::Value;

bool remove_in(std::vector<Element>& els, std::string_view id) {
  for (auto it = els.begin(); it != els.end(); ++it) {
    if (it->id == id) {
      els.erase(it);
      return true;
    }
    if (remove_in(it->children, id)) return true;
  }
  return false;
}

// The window a trigger or effect names: "window" (a scene id) of the
// application, else the given default.
Window* named_window(Desktop& d, std::uint32_t pid, const Value& o, std::uint64_t def) {
  std::string id = scene_string(o, "window");
  if (id.empty()) return find_window(d, def);
  for (Window& w : d.windows) {
    if (w.pid == pid && w.scene_id == id) return &w;
  }
  return nullptr;
}

// The scene's first window: where reactions without "window" look.
Window* first_window(Desktop& d, std::uint32_t pid) {
  App* app = find_app(d, pid);
  return app ? find_window(d, app->main_hwnd) : nullptr;
}

std::optional<std::int32_t> int_of(const Value* v) {
  if (!v) return std::nullopt;
  if (auto i = v->as_i64()) return static_cast<std::int32_t>(*i);
  return std::nullopt;
}

void set_page(Visit& v, Window& w, std::int32_t page) {
  if (page < 0 || page >= static_cast<std::int32_t>(w.pages.size()) || page == w.page) return;
  w.page = page;
  if (!w.focus.empty() && !find_element(w, w.focus)) w.focus.clear();
  v.log("page", Object{{"hwnd", Value(w.hwnd)}, {"page", w.pages[static_cast<std::size_t>(page)].name}});
}

// Adds a scene window for `pid`; owner ids name windows of the same scene.
common::Result<std::uint64_t> add_scene_window(Visit& v, std::uint32_t pid, const Value& spec,
                                               const std::vector<std::pair<std::string, std::uint64_t>>& known) {
  Object clean = spec.as_object() ? *spec.as_object() : Object{};
  std::string owner_id;
  if (auto it = clean.find("owner"); it != clean.end() && it->second.as_string()) {
    owner_id = *it->second.as_string();
    clean.erase(it);
  }
  clean.erase("hwnd");
  auto w = window_from_json(Value(clean), v.d.next_handle);
  if (!w) return std::move(w).error();
  w->pid = pid;
  for (const auto& [id, hwnd] : known) {
    if (!owner_id.empty() && id == owner_id) w->owner = hwnd;
  }
  for (Window& other : v.d.windows) {
    if (!owner_id.empty() && other.pid == pid && other.scene_id == owner_id) w->owner = other.hwnd;
  }
  bool fg = spec.find("foreground") && spec.find("foreground")->as_bool() && *spec.find("foreground")->as_bool();
  std::uint64_t hwnd = w->hwnd;
  v.d.windows.insert(v.d.windows.begin(), std::move(*w));
  raise_window(v.d, hwnd);
  v.log("window_shown", Object{{"hwnd", Value(hwnd)}, {"title", find_window(v.d, hwnd)->title}});
  if (fg) set_foreground(v, hwnd);
  return hwnd;
}

void apply_effect(Visit& v, std::uint32_t pid, std::uint64_t hwnd, const Value& e) {
  Window* w = named_window(v.d, pid, e, hwnd);
  auto element = [&](std::string_view key) -> Element* {
    if (!w) return nullptr;
    std::string id = scene_string(e, key);
    return id.empty() ? nullptr : find_element(*w, id);
  };
  const Value* to = e.find("to");
  Object journal{{"effect", e}};
  if (e.find("set_name")) {
    if (Element* el = element("set_name"); el && to && to->as_string()) el->name = *to->as_string();
  } else if (e.find("set_value")) {
    if (Element* el = element("set_value"); el && to && to->as_string()) el->value = *to->as_string();
  } else if (e.find("set_enabled")) {
    if (Element* el = element("set_enabled"); el && to && to->as_bool()) el->enabled = *to->as_bool();
  } else if (e.find("set_toggle")) {
    if (Element* el = element("set_toggle"); el && to && to->as_string()) {
      el->toggle = *to->as_string() == "on" ? 1 : *to->as_string() == "indeterminate" ? 2 : 0;
    }
  } else if (e.find("set_expanded")) {
    if (Element* el = element("set_expanded"); el && to && to->as_bool()) el->expanded = *to->as_bool();
  } else if (const Value* add = e.find("add")) {
    if (w) {
      auto el = element_from_scene(*add, *w);
      if (el) {
        Element* parent = element("parent");
        if (parent) {
          parent->children.push_back(std::move(*el));
        } else {
          w->elements.push_back(std::move(*el));
        }
      }
    }
  } else if (e.find("remove")) {
    if (w) {
      std::string id = scene_string(e, "remove");
      for (auto* roots : shown_roots(*w)) remove_in(*roots, id);
      for (Page& p : w->pages) remove_in(p.elements, id);
      if (w->focus == id) w->focus.clear();
    }
  } else if (const Value* spec = e.find("open_window")) {
    (void)add_scene_window(v, pid, *spec, {});
  } else if (e.find("close_window")) {
    std::string id = scene_string(e, "close_window");
    for (Window& other : v.d.windows) {
      if (other.pid == pid && other.scene_id == id) {
        remove_window(v, other.hwnd);
        break;
      }
    }
  } else if (e.find("page")) {
    if (w) {
      std::string name = scene_string(e, "page");
      for (std::size_t i = 0; i < w->pages.size(); ++i) {
        if (w->pages[i].name == name) set_page(v, *w, static_cast<std::int32_t>(i));
      }
    }
  } else if (e.find("next_page")) {
    if (w) set_page(v, *w, w->page + 1);
  } else if (e.find("prev_page")) {
    if (w) set_page(v, *w, w->page - 1);
  } else if (e.find("focus")) {
    if (Element* el = element("focus")) {
      w->focus = el->id;
      v.log("focus", Object{{"hwnd", Value(w->hwnd)}, {"element", el->id}});
    }
  } else if (e.find("foreground")) {
    std::string id = scene_string(e, "foreground");
    for (Window& other : v.d.windows) {
      if (other.pid == pid && other.scene_id == id) {
        set_foreground(v, other.hwnd);
        break;
      }
    }
  } else if (const Value* hold = e.find("hold_clipboard"); hold && hold->as_bool()) {
    // The application opens the clipboard and keeps it open (or closes it).
    Clipboard& c = v.d.clipboard;
    if (*hold->as_bool() && c.owner_pid == 0) c.owner_pid = pid;
    if (!*hold->as_bool() && c.owner_pid == pid) c.owner_pid = 0;
  } else if (auto code = int_of(e.find("exit"))) {
    if (App* app = find_app(v.d, pid)) app->exit_code = *code;
    std::vector<std::uint64_t> mine;
    for (const Window& other : v.d.windows) {
      if (other.pid == pid) mine.push_back(other.hwnd);
    }
    for (std::uint64_t h : mine) remove_window(v, h);
  }
  v.log("effect", std::move(journal));
}

// The sibling list that holds `e`, or null.
std::vector<Element>* siblings_of(std::vector<Element>& els, const Element& e) {
  for (Element& x : els) {
    if (&x == &e) return &els;
    if (auto* s = siblings_of(x.children, e)) return s;
  }
  return nullptr;
}
}  // namespace

void fire(Visit& v, Window& w, std::string_view kind, std::string_view id, std::optional<std::string_view> state) {
  App* app = find_app(v.d, w.pid);
  if (!app || !app->reactions.as_array()) return;
  std::uint64_t hwnd = w.hwnd;
  std::uint32_t pid = w.pid;
  Window* first = first_window(v.d, pid);
  std::vector<std::pair<const Value*, std::int64_t>> due;
  // Reactions are copied out first: an effect may change the application.
  json::Array reactions = *app->reactions.as_array();
  std::vector<std::pair<Value, std::int64_t>> todo;
  for (const Value& r : reactions) {
    const Value* on = r.find("on");
    if (!on) continue;
    std::string named = scene_string(*on, "window");
    Window* target = named.empty() ? first : named_window(v.d, pid, *on, hwnd);
    if (!target || target->hwnd != hwnd) continue;
    if (!trigger_matches(*on, kind, id, state, page_name(w.pages, w.page))) continue;
    const Value* effects = r.find("do");
    if (!effects) continue;
    std::int64_t delay = 0;
    if (auto d = r.find("delay_ms"); d && d->as_i64()) delay = *d->as_i64();
    todo.emplace_back(*effects, delay);
  }
  for (auto& [effects, delay] : todo) {
    if (delay > 0) {
      v.d.pending.push_back(Pending{v.now + delay, pid, hwnd, effects});
      v.changed = true;
    } else {
      apply_effects(v, pid, hwnd, effects);
    }
  }
}

void act_invoke(Visit& v, Window& w, Element& e) {
  std::string id = e.id;
  fire(v, w, "invoke", id);
}

void act_toggle(Visit& v, Window& w, Element& e) {
  e.toggle = e.toggle == 0 ? 1 : 0;
  std::string id = e.id;
  fire(v, w, "toggle", id, e.toggle == 1 ? "on" : "off");
}

void act_select(Visit& v, Window& w, Element& e) {
  // Selecting one item of a group deselects the others.
  for (auto* roots : shown_roots(w)) {
    if (auto* sibs = siblings_of(*roots, e)) {
      for (Element& s : *sibs) {
        if (s.patterns & kPatSelect) s.selected = false;
      }
    }
  }
  e.selected = true;
  std::string id = e.id;
  fire(v, w, "select", id);
}

void act_expand(Visit& v, Window& w, Element& e, bool expand) {
  e.expanded = expand;
  std::string id = e.id;
  fire(v, w, expand ? "expand" : "collapse", id);
}

void act_set_value(Visit& v, Window& w, Element& e, std::string value) {
  e.value = std::move(value);
  std::string id = e.id;
  fire(v, w, "set_value", id);
}

void act_type(Visit& v, Window& w, Element& e, const std::string& text, bool pasted) {
  e.value = e.value.value_or(std::string()) + text;
  std::string id = e.id;
  v.log(pasted ? "pasted" : "typed", Object{{"hwnd", Value(w.hwnd)}, {"element", id}, {"text", text}});
  if (pasted) fire(v, w, "paste", id);
  if (Window* again = find_window(v.d, w.hwnd)) fire(v, *again, "type", id);
}

void fire_key(Visit& v, Window& w, std::int32_t vk) { fire(v, w, "key", std::to_string(vk)); }

void fire_observation(Visit& v, Window& w) {
  // Counted only for scenes that react to it, so a plain observation leaves
  // the state as it was.
  App* app = find_app(v.d, w.pid);
  bool counted = false;
  if (app && app->reactions.as_array()) {
    for (const Value& r : *app->reactions.as_array()) {
      const Value* on = r.find("on");
      counted = counted || (on && on->find("observe"));
    }
  }
  if (!counted) return;
  ++w.observations;
  v.changed = true;
  fire(v, w, "observe", std::to_string(w.observations));
}

void apply_effects(Visit& v, std::uint32_t pid, std::uint64_t hwnd, const Value& effects) {
  if (!effects.as_array()) return;
  for (const Value& e : *effects.as_array()) apply_effect(v, pid, hwnd, e);
}

void run_due_effects(Visit& v) {
  for (;;) {
    auto it = std::min_element(v.d.pending.begin(), v.d.pending.end(),
                               [](const Pending& a, const Pending& b) { return a.due < b.due; });
    if (it == v.d.pending.end() || it->due > v.now) return;
    Pending p = std::move(*it);
    v.d.pending.erase(it);
    v.changed = true;
    apply_effects(v, p.pid, p.hwnd, p.effects);
  }
}

common::Result<std::vector<std::uint64_t>> show_scene_in(Visit& v, std::uint32_t pid, std::string_view image,
                                                         const Value& scene) {
  if (!scene.as_object()) return common::make_error("scene: must be a JSON object");
  if (const Value* ms = scene.find("monitors"); ms && ms->as_array() && !ms->as_array()->empty()) {
    v.d.monitors.clear();
    for (const Value& m : *ms->as_array()) {
      auto n = [&](const char* k) { return static_cast<std::int32_t>(m.find(k) ? m.find(k)->as_i64().value_or(0) : 0); };
      v.d.monitors.push_back(Rect{n("x"), n("y"), n("w"), n("h")});
    }
  }
  std::erase_if(v.d.apps, [&](const App& a) { return a.pid == pid; });
  App app;
  app.pid = pid;
  app.start = process_start(pid);
  app.image = scene_string(scene, "image");
  if (app.image.empty()) app.image = std::string(image);
  app.shown_at = v.now;
  if (const Value* u = scene.find("uia2"); u && u->as_bool()) app.uia2 = *u->as_bool();
  if (const Value* r = scene.find("reactions")) app.reactions = *r;
  v.d.apps.push_back(app);
  v.log("app_started", Object{{"app", Value(static_cast<std::uint64_t>(pid))}, {"image", app.image}});

  std::vector<std::uint64_t> handles;
  std::vector<std::pair<std::string, std::uint64_t>> known;
  if (const Value* ws = scene.find("windows"); ws && ws->as_array()) {
    // Listed top first: shown bottom first so the first ends on top.
    const auto& list = *ws->as_array();
    handles.resize(list.size());
    for (std::size_t i = list.size(); i-- > 0;) {
      auto h = add_scene_window(v, pid, list[i], known);
      if (!h) return std::move(h).error();
      handles[i] = *h;
      if (const Value* id = list[i].find("id"); id && id->as_string()) known.emplace_back(*id->as_string(), *h);
    }
    // Owners named before they were shown.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Value* o = list[i].find("owner");
      if (!o || !o->as_string()) continue;
      for (const auto& [id, h] : known) {
        if (id == *o->as_string()) find_window(v.d, handles[i])->owner = h;
      }
    }
    keep_owned_above_owners(v.d);
  }
  if (!handles.empty()) find_app(v.d, pid)->main_hwnd = handles[0];
  if (const Value* rs = scene.find("reactions"); rs && rs->as_array()) {
    for (const Value& r : *rs->as_array()) {
      const Value* on = r.find("on");
      const Value* at = on ? on->find("at_ms") : nullptr;
      if (!at || !at->as_i64()) continue;
      Window* target = nullptr;
      std::string named = on ? scene_string(*on, "window") : std::string();
      for (std::size_t i = 0; i < handles.size(); ++i) {
        Window* w = find_window(v.d, handles[i]);
        if (w && (named.empty() ? i == 0 : w->scene_id == named)) target = w;
      }
      std::int64_t delay = *at->as_i64();
      if (auto d = r.find("delay_ms"); d && d->as_i64()) delay += *d->as_i64();
      const Value* effects = r.find("do");
      if (effects) v.d.pending.push_back(Pending{v.now + delay, pid, target ? target->hwnd : 0, *effects});
    }
  }
  v.changed = true;
  return handles;
}

}  // namespace platform::standin_desktop
