#include "platform/process_image.h"

namespace platform {

std::optional<std::string> process_image_path(std::uint32_t, std::size_t) { return std::nullopt; }

}  // namespace platform
