// Adds one self-issued CA certificate to the machine's trusted root store.
//
// A certificate may be up to 90000 Base64 characters, more than a Windows
// command line holds (32767), so the script does not carry it: it is written
// to a file in a folder that only SYSTEM and Administrators can change, the
// script reads it from there, and the file is deleted once PowerShell ends.
// The script checks both signed digests against what it read, so the file is
// only a carrier.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "actions/powershell.h"
#include "common/hex.h"
#include "common/text.h"
#include "elev-helper/handlers.h"
#include "elev-helper/policy_scripts.h"
#include "lib/software/software_common.h"
#include "platform/new_file.h"
#include "platform/paths.h"
#include "platform/protected_dir.h"
#include "platform/random.h"
#include "policy_common.h"

namespace elev {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinBase64Chars = 84;
constexpr std::size_t kMaxBase64Chars = 90000;
constexpr std::string_view kRefusal = "refused: trusted-root authorization is invalid";
constexpr std::string_view kTrustedRootStaging = "kx-elev-trusted-root";

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

bool certificate_fields_valid(const elevation::InstallTrustedRootCertificate& v) {
  const std::string_view b64 = v.der_base64;
  return b64.size() >= kMinBase64Chars && b64.size() <= kMaxBase64Chars &&
         std::all_of(b64.begin(), b64.end(), is_base64_char) && is_hex_of_allowed_length(v.sha1, {40}) &&
         is_hex_of_allowed_length(v.sha256, {64});
}

// The certificate's Base64 text in a file of its own, deleted when this ends.
class StagedCertificate {
 public:
  static common::Result<StagedCertificate> write(std::string_view base64) {
    fs::path dir = platform::temp_dir() / kTrustedRootStaging;
    if (auto s = platform::ensure_protected_dir(dir); !s.ok()) return std::move(s).error();
    std::array<std::uint8_t, 16> nonce{};
    platform::random_bytes(nonce);
    std::string name = "certificate-" + common::hex_encode(nonce) + ".b64";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(base64.data());
    if (auto s = platform::write_new_file(dir / name, std::span(bytes, base64.size())); !s.ok()) {
      return std::move(s).error();
    }
    return StagedCertificate(std::move(dir), std::move(name));
  }
  ~StagedCertificate() {
    if (!name_.empty()) (void)platform::remove_file_in_protected_dir(dir_, name_);
  }
  StagedCertificate(StagedCertificate&& o) noexcept : dir_(std::move(o.dir_)), name_(std::move(o.name_)) {
    o.name_.clear();
  }
  StagedCertificate& operator=(StagedCertificate&&) = delete;

  fs::path path() const { return dir_ / name_; }

 private:
  StagedCertificate(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  fs::path dir_;
  std::string name_;
};

}  // namespace

ElevResponse handle_install_trusted_root_certificate(const ElevRequest&,
                                                     const elevation::InstallTrustedRootCertificate& v) {
  if (!certificate_fields_valid(v) || !expiry_valid(v.expires_unix)) {
    return elevation::refused_response(std::string(kRefusal));
  }
  auto staged = StagedCertificate::write(v.der_base64);
  if (!staged.ok()) {
    return elevation::ElevResponse{false, "trusted-root certificate could not be staged: " + staged.error().text,
                                   std::nullopt};
  }
  const std::string script =
      policy::trusted_root_script(path_text(staged->path()), common::ascii_upper(v.sha1), common::ascii_upper(v.sha256));
  return policy::script_answer(actions::run_powershell(script));
}

}  // namespace elev
