#include "platform/process_image.h"

#include <unistd.h>

#include <vector>

#include "common/text.h"
#include "standin/desktop/world.h"

namespace platform {

std::optional<std::string> process_image_path(std::uint32_t pid, std::size_t buffer_units) {
  if (pid == 0) return std::nullopt;
  std::optional<std::string> path;
  (void)standin_desktop::visit_desktop([&](standin_desktop::Visit& v) {
    if (standin_desktop::App* app = standin_desktop::find_app(v.d, pid)) path = app->image;
  });
  if (!path) {
    std::vector<char> buf(4096);
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    path = common::utf8_lossy(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  // The path and its terminating null must fit the caller's buffer.
  if (common::utf8_to_utf16(*path).size() + 1 > buffer_units) return std::nullopt;
  return path;
}

}  // namespace platform
