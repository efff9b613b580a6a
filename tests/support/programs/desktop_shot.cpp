// Writes what the stand-in desktop of a machine shows now as a BMP file:
//   desktop_shot MACHINE_DIR OUT.bmp
// so a person can see the screen the broker worked on.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture/window_capture.h"
#include "common/error.h"
#include "desktop/ocr.h"
#include "platform/desktop_testing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: desktop_shot MACHINE_DIR OUT.bmp\n", stderr);
    return 2;
  }
  namespace dt = platform::desktop_testing;
  dt::set_desktop_dir(std::filesystem::path(argv[1]) / "desktop");
  common::Result<dt::ScreenImage> screen = dt::compose_screen();
  if (!screen.ok()) {
    std::fprintf(stderr, "desktop_shot: %s\n", common::chain_text(screen.error()).c_str());
    return 1;
  }
  capture::CapturedImage image{static_cast<std::uint32_t>(screen->width), static_cast<std::uint32_t>(screen->height),
                               std::move(screen->pixels)};
  std::vector<std::uint8_t> bmp = desktop::capture_to_bmp(image);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  return out ? 0 : 1;
}
