#include "desktop/windows.h"

namespace desktop {

std::string path_file_name(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace desktop
