// state.json and scene files share one JSON form for windows and elements, so
// a window in the state reads like the scene that showed it.
#include <algorithm>
#include <utility>

#include "common/base64.h"
#include "standin/desktop/model.h"

namespace platform::standin_desktop {
namespace {

namespace json = common::json;
using json::Array;
using json::Object;
using json::Value;

struct RoleType {
  const char* role;
  std::int32_t type;
};
// Role words a scene may use for control types; the first word of a type is
// the one written back.
constexpr RoleType kRoles[] = {
    {"button", 50000},   {"calendar", 50001},  {"checkbox", 50002},    {"combobox", 50003},
    {"edit", 50004},     {"hyperlink", 50005}, {"image", 50006},       {"listitem", 50007},
    {"list", 50008},     {"menu", 50009},      {"menubar", 50010},     {"menuitem", 50011},
    {"progressbar", 50012}, {"radio", 50013},  {"scrollbar", 50014},   {"slider", 50015},
    {"spinner", 50016},  {"statusbar", 50017}, {"tab", 50018},         {"tabitem", 50019},
    {"text", 50020},     {"toolbar", 50021},   {"tooltip", 50022},     {"tree", 50023},
    {"treeitem", 50024}, {"custom", 50025},    {"group", 50026},       {"thumb", 50027},
    {"datagrid", 50028}, {"dataitem", 50029},  {"document", 50030},    {"splitbutton", 50031},
    {"window", 50032},   {"pane", 50033},      {"header", 50034},      {"headeritem", 50035},
    {"table", 50036},    {"titlebar", 50037},  {"separator", 50038},
};

struct PatternName {
  const char* name;
  std::uint32_t bit;
};
constexpr PatternName kPatterns[] = {
    {"invoke", kPatInvoke}, {"value", kPatValue},   {"toggle", kPatToggle},
    {"expand", kPatExpand}, {"select", kPatSelect}, {"scroll", kPatScroll},
};

constexpr const char* kToggleNames[] = {"off", "on", "indeterminate"};

common::Error bad(std::string what) { return common::make_error("scene: " + std::move(what)); }

bool flag(const Value& o, std::string_view key, bool def) {
  const Value* v = o.find(key);
  return v && v->as_bool() ? *v->as_bool() : def;
}
std::int64_t num(const Value& o, std::string_view key, std::int64_t def) {
  const Value* v = o.find(key);
  if (!v) return def;
  if (auto i = v->as_i64()) return *i;
  if (auto u = v->as_u64()) return static_cast<std::int64_t>(*u);
  return def;
}

common::Result<Rect> rect_from(const Value* v, std::string_view what) {
  if (!v) return Rect{};
  const Array* a = v->as_array();
  if (!a || a->size() != 4) return bad(std::string(what) + ": rect must be [x, y, w, h]");
  std::int32_t n[4];
  for (int i = 0; i < 4; ++i) {
    auto x = (*a)[i].as_i64();
    if (!x || *x < INT32_MIN || *x > INT32_MAX) return bad(std::string(what) + ": rect must hold 32-bit integers");
    n[i] = static_cast<std::int32_t>(*x);
  }
  return Rect{n[0], n[1], n[2], n[3]};
}

Value rect_to(const Rect& r) { return Array{Value(r.x), Value(r.y), Value(r.w), Value(r.h)}; }

common::Result<Control> control_from(const Value& v, std::uint64_t& next_handle) {
  if (!v.as_object()) return bad("a control must be an object");
  Control c;
  c.hwnd = static_cast<std::uint64_t>(num(v, "hwnd", 0));
  if (c.hwnd == 0) c.hwnd = next_handle++;
  c.cls = scene_string(v, "class", "Static");
  c.text = scene_string(v, "text");
  auto r = rect_from(v.find("rect"), "control");
  if (!r) return std::move(r).error();
  c.rect = *r;
  c.visible = flag(v, "visible", true);
  if (const Value* kids = v.find("children"); kids && kids->as_array()) {
    for (const Value& k : *kids->as_array()) {
      auto child = control_from(k, next_handle);
      if (!child) return std::move(child).error();
      c.children.push_back(std::move(*child));
    }
  }
  return c;
}

Value control_to(const Control& c) {
  Object o;
  o["hwnd"] = Value(c.hwnd);
  o["class"] = c.cls;
  o["text"] = c.text;
  o["rect"] = rect_to(c.rect);
  o["visible"] = c.visible;
  Array kids;
  for (const Control& k : c.children) kids.push_back(control_to(k));
  if (!kids.empty()) o["children"] = std::move(kids);
  return o;
}

common::Result<std::vector<Element>> elements_from(const Value* v, Window& owner) {
  std::vector<Element> out;
  if (!v) return out;
  if (!v->as_array()) return bad("elements must be an array");
  for (const Value& e : *v->as_array()) {
    auto el = element_from_scene(e, owner);
    if (!el) return std::move(el).error();
    out.push_back(std::move(*el));
  }
  return out;
}

Array elements_to(const std::vector<Element>& els) {
  Array a;
  for (const Element& e : els) a.push_back(element_to_json(e));
  return a;
}

}  // namespace

common::Result<std::int32_t> control_type_from_scene(const Value& v) {
  if (auto n = v.as_i64()) return static_cast<std::int32_t>(*n);
  if (const std::string* s = v.as_string()) {
    for (const RoleType& r : kRoles) {
      if (*s == r.role) return r.type;
    }
    if (*s == "radiobutton") return 50013;
    return bad("unknown element type \"" + *s + "\"");
  }
  return bad("an element type must be a role word or a control type id");
}

common::Result<Element> element_from_scene(const Value& v, Window& owner) {
  if (!v.as_object()) return bad("an element must be an object");
  Element e;
  e.id = scene_string(v, "id");
  if (e.id.empty()) e.id = "#" + std::to_string(owner.next_auto_id++);
  if (const Value* t = v.find("type")) {
    auto type = control_type_from_scene(*t);
    if (!type) return std::move(type).error();
    e.control_type = *type;
  }
  e.name = scene_string(v, "name");
  auto r = rect_from(v.find("rect"), "element " + e.id);
  if (!r) return std::move(r).error();
  e.rect = *r;
  e.enabled = flag(v, "enabled", true);
  e.offscreen = flag(v, "offscreen", false);
  e.password = flag(v, "password", false);
  if (const Value* val = v.find("value"); val && val->as_string()) e.value = *val->as_string();
  if (const Value* ps = v.find("patterns"); ps && ps->as_array()) {
    for (const Value& p : *ps->as_array()) {
      const std::string* name = p.as_string();
      auto it = std::find_if(std::begin(kPatterns), std::end(kPatterns),
                             [&](const PatternName& pn) { return name && *name == pn.name; });
      if (it == std::end(kPatterns)) return bad("element " + e.id + ": unknown pattern");
      e.patterns |= it->bit;
    }
  }
  if ((e.patterns & kPatValue) && !e.value) e.value = std::string();
  std::string toggle = scene_string(v, "toggle", "off");
  for (int i = 0; i < 3; ++i) {
    if (toggle == kToggleNames[i]) e.toggle = i;
  }
  e.expanded = flag(v, "expanded", false);
  e.selected = flag(v, "selected", false);
  e.is_default = flag(v, "default", false);
  if (flag(v, "focus", false)) owner.focus = e.id;
  auto kids = elements_from(v.find("children"), owner);
  if (!kids) return std::move(kids).error();
  e.children = std::move(*kids);
  return e;
}

Value element_to_json(const Element& e) {
  Object o;
  o["id"] = e.id;
  o["type"] = Value(static_cast<std::int64_t>(e.control_type));
  o["name"] = e.name;
  o["rect"] = rect_to(e.rect);
  o["enabled"] = e.enabled;
  o["offscreen"] = e.offscreen;
  o["password"] = e.password;
  if (e.value) o["value"] = *e.value;
  Array ps;
  for (const PatternName& p : kPatterns) {
    if (e.patterns & p.bit) ps.push_back(p.name);
  }
  o["patterns"] = std::move(ps);
  o["toggle"] = kToggleNames[std::clamp(e.toggle, 0, 2)];
  o["expanded"] = e.expanded;
  o["selected"] = e.selected;
  o["default"] = e.is_default;
  if (!e.children.empty()) o["children"] = elements_to(e.children);
  return o;
}

// A window in its scene form (owner as a scene id, resolved by the caller)
// or its state form (owner as a handle).
common::Result<Window> window_from_json(const Value& v, std::uint64_t& next_handle) {
  if (!v.as_object()) return bad("a window must be an object");
  Window w;
  w.hwnd = static_cast<std::uint64_t>(num(v, "hwnd", 0));
  if (w.hwnd == 0) w.hwnd = next_handle++;
  w.pid = static_cast<std::uint32_t>(num(v, "pid", 0));
  w.scene_id = scene_string(v, "id");
  w.cls = scene_string(v, "class", "KXSimWindow");
  w.title = scene_string(v, "title");
  if (!v.find("rect")) return bad("window " + w.scene_id + ": rect is required");
  auto r = rect_from(v.find("rect"), "window " + w.scene_id);
  if (!r) return std::move(r).error();
  w.rect = *r;
  w.style = static_cast<std::uint32_t>(num(v, "style", 0x14CF0000));  // WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS
  w.ex_style = static_cast<std::uint32_t>(num(v, "ex_style", 0));
  if (flag(v, "topmost", false)) w.ex_style |= 0x8u;
  if (const Value* o = v.find("owner"); o && o->as_u64()) w.owner = *o->as_u64();
  w.visible = flag(v, "visible", true);
  w.minimized = flag(v, "minimized", false);
  w.accepts_posted = flag(v, "accepts_posted", true);
  w.refuses_print = flag(v, "refuses_print", false);
  w.exclude_capture = flag(v, "exclude_capture", false);
  w.overlay = flag(v, "overlay", false);
  w.focus = scene_string(v, "focus_id");
  w.observations = static_cast<std::uint32_t>(num(v, "observations", 0));
  w.next_auto_id = static_cast<std::uint32_t>(num(v, "next_auto_id", 1));
  if (const Value* cs = v.find("controls"); cs && cs->as_array()) {
    for (const Value& c : *cs->as_array()) {
      auto control = control_from(c, next_handle);
      if (!control) return std::move(control).error();
      w.controls.push_back(std::move(*control));
    }
  }
  auto els = elements_from(v.find("elements"), w);
  if (!els) return std::move(els).error();
  w.elements = std::move(*els);
  if (const Value* ps = v.find("pages"); ps && ps->as_array()) {
    for (const Value& p : *ps->as_array()) {
      Page page;
      page.name = scene_string(p, "name");
      auto pe = elements_from(p.find("elements"), w);
      if (!pe) return std::move(pe).error();
      page.elements = std::move(*pe);
      w.pages.push_back(std::move(page));
    }
  }
  if (const Value* pg = v.find("page")) {
    if (const std::string* name = pg->as_string()) {
      for (std::size_t i = 0; i < w.pages.size(); ++i) {
        if (w.pages[i].name == *name) w.page = static_cast<std::int32_t>(i);
      }
      if (w.page < 0) return bad("window " + w.scene_id + ": no page \"" + *name + "\"");
    } else if (auto i = pg->as_i64()) {
      w.page = static_cast<std::int32_t>(*i);
    }
  } else if (!w.pages.empty()) {
    w.page = 0;
  }
  w.frame_w = static_cast<std::int32_t>(num(v, "frame_w", 0));
  w.frame_h = static_cast<std::int32_t>(num(v, "frame_h", 0));
  if (std::string f = scene_string(v, "frame"); !f.empty()) {
    auto bytes = common::base64_decode(f);
    if (bytes) w.frame.assign(bytes->begin(), bytes->end());
  }
  return w;
}

Value window_to_json(const Window& w) {
  Object o;
  o["hwnd"] = Value(w.hwnd);
  o["pid"] = Value(static_cast<std::uint64_t>(w.pid));
  o["id"] = w.scene_id;
  o["class"] = w.cls;
  o["title"] = w.title;
  o["rect"] = rect_to(w.rect);
  o["style"] = Value(static_cast<std::uint64_t>(w.style));
  o["ex_style"] = Value(static_cast<std::uint64_t>(w.ex_style));
  o["owner"] = Value(w.owner);
  o["visible"] = w.visible;
  o["minimized"] = w.minimized;
  o["accepts_posted"] = w.accepts_posted;
  o["refuses_print"] = w.refuses_print;
  o["exclude_capture"] = w.exclude_capture;
  o["overlay"] = w.overlay;
  o["focus_id"] = w.focus;
  o["observations"] = Value(static_cast<std::uint64_t>(w.observations));
  o["next_auto_id"] = Value(static_cast<std::uint64_t>(w.next_auto_id));
  Array cs;
  for (const Control& c : w.controls) cs.push_back(control_to(c));
  o["controls"] = std::move(cs);
  o["elements"] = elements_to(w.elements);
  Array ps;
  for (const Page& p : w.pages) ps.push_back(Object{{"name", p.name}, {"elements", elements_to(p.elements)}});
  o["pages"] = std::move(ps);
  o["page"] = Value(static_cast<std::int64_t>(w.page));
  if (!w.frame.empty()) {
    o["frame_w"] = Value(static_cast<std::int64_t>(w.frame_w));
    o["frame_h"] = Value(static_cast<std::int64_t>(w.frame_h));
    o["frame"] = common::base64_encode(std::string_view(w.frame));
  }
  return o;
}

Value desktop_to_json(const Desktop& d) {
  Object o;
  Array mons;
  for (const Rect& m : d.monitors) mons.push_back(Object{{"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}});
  o["monitors"] = std::move(mons);
  o["next_handle"] = Value(d.next_handle);
  Array wins;
  for (const Window& w : d.windows) wins.push_back(window_to_json(w));
  o["windows"] = std::move(wins);
  o["foreground"] = Value(d.foreground);
  Array apps;
  for (const App& a : d.apps) {
    Object ao{{"pid", Value(static_cast<std::uint64_t>(a.pid))}, {"start", a.start},
              {"image", a.image},  {"shown_at", Value(a.shown_at)},
              {"uia2", a.uia2},    {"reactions", a.reactions},
              {"main_hwnd", Value(a.main_hwnd)}};
    if (a.exit_code) ao["exit_code"] = Value(static_cast<std::int64_t>(*a.exit_code));
    apps.push_back(std::move(ao));
  }
  o["apps"] = std::move(apps);
  Array pend;
  for (const Pending& p : d.pending) {
    pend.push_back(Object{{"due", Value(p.due)},
                          {"pid", Value(static_cast<std::uint64_t>(p.pid))},
                          {"hwnd", Value(p.hwnd)},
                          {"effects", p.effects}});
  }
  o["pending"] = std::move(pend);
  o["clipboard"] = Object{{"format", Value(static_cast<std::uint64_t>(d.clipboard.format))},
                          {"data", common::base64_encode(std::string_view(d.clipboard.data))},
                          {"seq", Value(static_cast<std::uint64_t>(d.clipboard.seq))},
                          {"owner_pid", Value(static_cast<std::uint64_t>(d.clipboard.owner_pid))},
                          {"test_held", d.clipboard.test_held}};
  o["cursor"] = Array{Value(d.cursor_x), Value(d.cursor_y)};
  o["block_pid"] = Value(static_cast<std::uint64_t>(d.block_pid));
  o["block_calls"] = Value(d.block_calls);
  o["test_block"] = d.test_block;
  Array held, synth;
  for (auto k : d.held_keys) held.push_back(Value(k));
  for (auto k : d.synthetic_keys) synth.push_back(Value(k));
  o["held_keys"] = std::move(held);
  o["synthetic_keys"] = std::move(synth);
  o["pressed_hwnd"] = Value(d.pressed_hwnd);
  o["pressed_element"] = d.pressed_element;
  o["pending_high_surrogate"] = Value(static_cast<std::uint64_t>(d.pending_high_surrogate));
  o["ocr_mode"] = d.ocr_mode;
  o["ocr_lines"] = d.ocr_lines;
  o["fail_input_desktop"] = Value(static_cast<std::uint64_t>(d.fail_input_desktop));
  o["fail_named_desktop"] = Value(static_cast<std::uint64_t>(d.fail_named_desktop));
  o["journal_seq"] = Value(d.journal_seq);
  return o;
}

common::Result<Desktop> desktop_from_json(const Value& v) {
  if (!v.as_object()) return bad("state must be an object");
  Desktop d;
  if (const Value* ms = v.find("monitors"); ms && ms->as_array()) {
    d.monitors.clear();
    for (const Value& m : *ms->as_array()) {
      d.monitors.push_back(Rect{static_cast<std::int32_t>(num(m, "x", 0)), static_cast<std::int32_t>(num(m, "y", 0)),
                                static_cast<std::int32_t>(num(m, "w", 0)), static_cast<std::int32_t>(num(m, "h", 0))});
    }
  }
  d.next_handle = static_cast<std::uint64_t>(num(v, "next_handle", 0x10010));
  if (const Value* ws = v.find("windows"); ws && ws->as_array()) {
    for (const Value& w : *ws->as_array()) {
      auto win = window_from_json(w, d.next_handle);
      if (!win) return std::move(win).error();
      d.windows.push_back(std::move(*win));
    }
  }
  d.foreground = static_cast<std::uint64_t>(num(v, "foreground", 0));
  if (const Value* as = v.find("apps"); as && as->as_array()) {
    for (const Value& a : *as->as_array()) {
      App app;
      app.pid = static_cast<std::uint32_t>(num(a, "pid", 0));
      app.start = scene_string(a, "start");
      app.image = scene_string(a, "image");
      app.shown_at = num(a, "shown_at", 0);
      app.uia2 = flag(a, "uia2", true);
      app.main_hwnd = static_cast<std::uint64_t>(num(a, "main_hwnd", 0));
      if (const Value* r = a.find("reactions")) app.reactions = *r;
      if (a.find("exit_code")) app.exit_code = static_cast<std::int32_t>(num(a, "exit_code", 0));
      d.apps.push_back(std::move(app));
    }
  }
  if (const Value* ps = v.find("pending"); ps && ps->as_array()) {
    for (const Value& p : *ps->as_array()) {
      Pending pend;
      pend.due = num(p, "due", 0);
      pend.pid = static_cast<std::uint32_t>(num(p, "pid", 0));
      pend.hwnd = static_cast<std::uint64_t>(num(p, "hwnd", 0));
      if (const Value* e = p.find("effects")) pend.effects = *e;
      d.pending.push_back(std::move(pend));
    }
  }
  if (const Value* c = v.find("clipboard")) {
    d.clipboard.format = static_cast<std::uint32_t>(num(*c, "format", 0));
    auto data = common::base64_decode(scene_string(*c, "data"));
    if (data) d.clipboard.data.assign(data->begin(), data->end());
    d.clipboard.seq = static_cast<std::uint32_t>(num(*c, "seq", 1));
    d.clipboard.owner_pid = static_cast<std::uint32_t>(num(*c, "owner_pid", 0));
    d.clipboard.test_held = flag(*c, "test_held", false);
  }
  if (const Value* cur = v.find("cursor"); cur && cur->as_array() && cur->as_array()->size() == 2) {
    d.cursor_x = static_cast<std::int32_t>((*cur->as_array())[0].as_i64().value_or(0));
    d.cursor_y = static_cast<std::int32_t>((*cur->as_array())[1].as_i64().value_or(0));
  }
  d.block_pid = static_cast<std::uint32_t>(num(v, "block_pid", 0));
  d.block_calls = static_cast<std::uint64_t>(num(v, "block_calls", 0));
  d.test_block = flag(v, "test_block", false);
  for (const char* key : {"held_keys", "synthetic_keys"}) {
    auto& keys = std::string_view(key) == "held_keys" ? d.held_keys : d.synthetic_keys;
    if (const Value* ks = v.find(key); ks && ks->as_array()) {
      for (const Value& k : *ks->as_array()) keys.push_back(static_cast<std::int32_t>(k.as_i64().value_or(0)));
    }
  }
  d.pressed_hwnd = static_cast<std::uint64_t>(num(v, "pressed_hwnd", 0));
  d.pressed_element = scene_string(v, "pressed_element");
  d.pending_high_surrogate = static_cast<std::uint32_t>(num(v, "pending_high_surrogate", 0));
  d.ocr_mode = scene_string(v, "ocr_mode", "compositor");
  if (const Value* l = v.find("ocr_lines")) d.ocr_lines = *l;
  d.fail_input_desktop = static_cast<std::uint32_t>(num(v, "fail_input_desktop", 0));
  d.fail_named_desktop = static_cast<std::uint32_t>(num(v, "fail_named_desktop", 0));
  d.journal_seq = static_cast<std::uint64_t>(num(v, "journal_seq", 0));
  return d;
}

bool trigger_matches(const Value& on, std::string_view kind, std::string_view id,
                     std::optional<std::string_view> state, std::optional<std::string_view> page) {
  const Value* target = on.find(kind);
  if (!target) return false;
  if (target->as_string()) {
    if (*target->as_string() != id) return false;
  } else if (auto n = target->as_i64()) {
    if (std::to_string(*n) != id) return false;
  } else {
    return false;
  }
  if (const Value* s = on.find("state"); s && s->as_string() && (!state || *state != *s->as_string())) return false;
  if (const Value* p = on.find("page"); p && p->as_string() && (!page || *page != *p->as_string())) return false;
  return true;
}

std::optional<std::string_view> page_name(const std::vector<Page>& pages, std::int32_t page) {
  if (page < 0 || page >= static_cast<std::int32_t>(pages.size())) return std::nullopt;
  return pages[static_cast<std::size_t>(page)].name;
}

std::string scene_string(const Value& o, std::string_view key, std::string def) {
  const Value* v = o.find(key);
  return v && v->as_string() ? *v->as_string() : def;
}

}  // namespace platform::standin_desktop
