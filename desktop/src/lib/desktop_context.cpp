#include "desktop/desktop_context.h"

namespace desktop {

std::vector<std::string_view> BrowserAdapter::process_names() const {
  return {"chrome", "msedge", "brave", "opera", "vivaldi"};
}

std::string_view BrowserAdapter::label() const { return "browser"; }

DesktopContext new_desktop_context(UiaAutomationRef automation, UiaElementRef root) {
  DesktopContext context;
  context.adapters.push_back(std::make_unique<BrowserAdapter>());
  context.automation = std::move(automation);
  context.root = std::move(root);
  context.generation = ENGINE_GENERATION.fetch_add(1);
  return context;
}

std::string_view strip_exe_suffix(std::string_view name) {
  if (name.ends_with(".exe")) name.remove_suffix(4);
  return name;
}

}  // namespace desktop
