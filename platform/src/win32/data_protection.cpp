#include "platform/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <limits>

#include "win32_util.h"

namespace platform {
namespace {

constexpr DWORD kProtectFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;

bool fits(std::span<const std::uint8_t> bytes) { return bytes.size() <= std::numeric_limits<DWORD>::max(); }

DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
  // An empty span may have no data pointer, and a blob without one is refused
  // as invalid even at length 0: point at a byte that is never read.
  static const BYTE kNothing = 0;
  const BYTE* data = bytes.data() != nullptr ? bytes.data() : &kNothing;
  // The calls only read their input blobs; the structure is not const-correct.
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(data)};
}

// Copies the system's buffer and hands it back to the system on every path.
std::vector<std::uint8_t> take(DATA_BLOB& out) {
  std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

// Runs one of the two calls on `in` with `entropy` as the extra entropy.
template <typename Call>
common::Result<std::vector<std::uint8_t>> run(std::span<const std::uint8_t> in, std::span<const std::uint8_t> entropy,
                                              Call call) {
  if (!fits(in) || !fits(entropy)) return common::make_error(win32::error_text(ERROR_INVALID_PARAMETER));
  DATA_BLOB data = blob_of(in);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{};
  if (!call(&data, &extra, &out)) return win32::last_error();
  return take(out);
}

}  // namespace

common::Result<std::vector<std::uint8_t>> protect_machine_data(std::span<const std::uint8_t> plain,
                                                               std::span<const std::uint8_t> entropy) {
  return run(plain, entropy, [](DATA_BLOB* data, DATA_BLOB* extra, DATA_BLOB* out) {
    return CryptProtectData(data, nullptr, extra, nullptr, nullptr, kProtectFlags, out);
  });
}

common::Result<std::vector<std::uint8_t>> unprotect_machine_data(std::span<const std::uint8_t> sealed,
                                                                 std::span<const std::uint8_t> entropy) {
  return run(sealed, entropy, [](DATA_BLOB* data, DATA_BLOB* extra, DATA_BLOB* out) {
    return CryptUnprotectData(data, nullptr, extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
  });
}

namespace dpapi_testing {

void set_key_dir(const std::filesystem::path&) {}
std::filesystem::path key_dir() { return {}; }

}  // namespace dpapi_testing

}  // namespace platform
