#include <cstdio>

int main() {
  std::fputs("usage: tavrelon-installer-broker OP_ID ARTIFACT_URL ARTIFACT_SHA256 SIGNER_THUMBPRINT EXPIRES_UNIX\n", stderr);
  return 2;
}
