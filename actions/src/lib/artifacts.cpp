#include "actions/artifacts.h"

#include <algorithm>

#include "common/hex.h"
#include "common/text.h"

#ifndef KX_ARTIFACT_STORE_HOST
#error "KX_ARTIFACT_STORE_HOST must name the artifact store's host"
#endif

namespace actions {
namespace {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool is_product_code(std::string_view s) {
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash_position = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash_position ? s[i] != '-' : !common::is_hex_digit(s[i])) return false;
  }
  return true;
}

}  // namespace

bool is_hex_of_length(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), common::is_hex_digit);
}

std::string_view artifact_store_host() { return KX_ARTIFACT_STORE_HOST; }

std::string artifact_url_for(std::string_view sha256, std::string_view extension) {
  std::string url = "https://";
  url += artifact_store_host();
  url += "/dist/installers/";
  url += common::ascii_lower(sha256);
  url += extension;
  return url;
}

common::Status validate_signed_msi(std::string_view product_code, std::string_view artifact_url,
                                   std::string_view artifact_sha256, std::string_view signer_thumbprint) {
  if (!is_product_code(product_code)) return common::make_error("invalid MSI ProductCode");
  if (!is_hex_of_length(artifact_sha256, 64)) return common::make_error("invalid MSI artifact SHA-256");
  if (!is_hex_of_length(signer_thumbprint, 40)) return common::make_error("invalid Authenticode signer thumbprint");
  if (artifact_url != artifact_url_for(artifact_sha256, ".msi")) {
    return common::make_error("MSI URL does not match its immutable artifact digest");
  }
  return common::ok_status();
}

std::optional<std::string_view> interactive_installer_identity_fault(std::string_view artifact_url,
                                                                     std::string_view artifact_sha256,
                                                                     std::string_view signer_thumbprint) {
  if (!is_hex_of_length(artifact_sha256, 64)) return "invalid interactive-installer artifact SHA-256";
  if (!is_hex_of_length(signer_thumbprint, 40)) return "invalid interactive-installer Authenticode signer thumbprint";
  if (artifact_url != artifact_url_for(artifact_sha256, ".exe")) {
    return "interactive-installer URL does not match its immutable artifact digest";
  }
  return std::nullopt;
}

bool is_valid_installer_op_id(std::string_view op_id) {
  if (op_id.empty() || op_id.size() > 64) return false;
  for (char c : op_id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace actions
