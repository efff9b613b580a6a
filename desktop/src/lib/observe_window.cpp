// One observation: the element sources combined into one list, the visual
// fallback when the tree offers too little, then the numbering.
#include "capture/window_capture.h"
#include "common/log_queue.h"
#include "common/text.h"
#include "desktop/element_list.h"
#include "desktop/element_tree.h"
#include "desktop/observation.h"
#include "desktop/ocr.h"
#include "platform/env.h"
#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {

namespace {

std::optional<WindowHandle> native_window(const UiaElementRef& root) {
  auto hwnd = platform::uia_current_native_window_handle(root);
  if (!hwnd || *hwnd == 0) return std::nullopt;
  return *hwnd;
}

void add_child_controls(DuplicateFilter& list, const DesktopContext& context) {
  const auto hwnd = native_window(context.root);
  if (!hwnd) return;
  std::vector<UiElement> controls;
  for (WindowHandle child : platform::enum_child_windows(*hwnd)) collect_child_controls(child, controls);
  list.append_unless_duplicate(clip_elements(context.window_rect, std::move(controls)));
}

void add_popup_windows(DuplicateFilter& list, DesktopContext& context) {
  context.popups.clear();
  const auto hwnd = native_window(context.root);
  if (!hwnd) return;
  const std::uint32_t pid = platform::window_process_id(*hwnd);
  std::vector<WindowHandle> popups;
  for (WindowHandle top : platform::enum_top_windows()) collect_popup_windows(top, *hwnd, pid, popups);
  context.popups = popups;
  for (WindowHandle popup : popups) {
    auto element = platform::uia_element_from_handle(context.automation, popup);
    if (!element) continue;
    auto walk = walk_element_tree(context.automation, *element);
    if (!walk) continue;
    std::vector<UiElement> elements = clip_elements(walk->root_rect, std::move(walk->elements));
    for (UiElement& e : elements) e.source = std::string(kSourcePopup);
    list.append_unless_duplicate(std::move(elements));
  }
}

std::size_t count_actionable(const std::vector<UiElement>& list) {
  std::size_t n = 0;
  for (const UiElement& e : list) n += e.actionable ? 1 : 0;
  return n;
}

std::optional<std::vector<OcrWord>> recognise_window(const UiaElementRef& root) {
  auto hwnd = platform::uia_current_native_window_handle(root);
  if (!hwnd) return std::nullopt;
  std::optional<capture::CapturedImage> image = capture::capture_window_pixels(*hwnd);
  if (!image) return std::nullopt;
  std::vector<std::uint8_t> bmp = capture_to_bmp(*image);
  image.reset();  // the capture's buffer is not needed once the file image exists
  auto words = ocr_image(bmp);
  if (!words) return std::nullopt;
  return std::move(*words);
}

// Through the program's log, as its other lines: the counts follow what a
// window shows, so the lines are one kind, whatever they count.
void write_ocr_debug_line(std::size_t ocr_nodes, std::size_t added, std::size_t uia_interactable) {
  bool valid = false;
  if (!platform::get_env("KX_OCR_DEBUG", &valid).has_value() || !valid) return;
  std::string line = "[ocr-debug] ocr_nodes=" + std::to_string(ocr_nodes) + " added=" + std::to_string(added) +
                     " dropped_overlapping=" + std::to_string(ocr_nodes - added) +
                     " uia_interactable=" + std::to_string(uia_interactable);
  common::log_queue::post(common::log_queue::Stream::Error, std::move(line), "[ocr-debug]");
}

void add_recognised_text(DuplicateFilter& list, const DesktopContext& context, std::size_t actionable) {
  auto words = recognise_window(context.root);
  if (!words) return;
  std::vector<UiElement> elements = ocr_phrase_elements(merge_ocr_phrases(std::move(*words)), context.window_rect);
  const std::size_t ocr_nodes = elements.size();
  const std::size_t added = list.append_unless_duplicate(std::move(elements));
  write_ocr_debug_line(ocr_nodes, added, actionable);
}

}  // namespace

common::Result<Observation> observe_window(DesktopContext& context) {
  auto walk = walk_element_tree(context.automation, context.root);
  if (!walk) return std::move(walk).error();
  context.window_rect = walk->root_rect;
  std::vector<UiElement> list = clip_elements(context.window_rect, std::move(walk->elements));
  DuplicateFilter filter(list);
  add_child_controls(filter, context);
  add_popup_windows(filter, context);

  const std::size_t actionable = count_actionable(list);
  const bool force_visual = context.force_visual;
  context.force_visual = false;
  if (actionable < 3 || force_visual) add_recognised_text(filter, context, actionable);

  return number_elements(context, std::move(list));
}

std::string render_observation(const DesktopContext& context) {
  std::string text = render_element_lines(context.entries, context.window_rect);
  auto hwnd = platform::uia_current_native_window_handle(context.root);
  if (!hwnd || !platform::is_iconic(*hwnd)) return text;
  if (common::trim(text).empty()) return std::string(kMinimizedNote);
  std::string out(kMinimizedNote);
  out.push_back('\n');
  out += text;
  return out;
}

}  // namespace desktop
