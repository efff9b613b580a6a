#include <cstdio>

int main() {
  std::fputs("usage: kx-elev-helper install [KEY_HEX] | uninstall | console [KEY_HEX]\n", stderr);
  return 2;
}
