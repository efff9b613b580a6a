#include "elev-helper/rollback_store.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/registry.h"

namespace elev {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

common::Error coded(std::string_view text, std::uint32_t code) {
  return common::make_error(std::string(text) + std::to_string(code));
}

// The sealed bytes of the entry; the key is closed before they are opened.
common::Result<std::vector<std::uint8_t>> read_sealed(std::string_view digest) {
  auto key = platform::reg_open_key(kQualifiedRollbackStoreKey, platform::RegAccess::Read);
  if (!key.ok()) return common::make_error("no protected rollback snapshot exists for this qualification");
  auto info = platform::reg_query_value_info(key.value, digest);
  if (!info.ok() || info.value.type != platform::kRegBinary || info.value.size < 1 ||
      info.value.size > kMaxStoredRollbackBytes) {
    return common::make_error("protected rollback snapshot metadata is invalid");
  }
  auto data = platform::reg_query_value_data(key.value, digest, info.value.size);
  if (!data.ok()) return common::make_error("could not read protected rollback snapshot");
  return std::move(data.value.bytes);
}

}  // namespace

common::Status store_rollback_document(std::string_view digest, std::string_view document) {
  if (document.size() > kMaxRollbackDocumentBytes) {
    return common::make_error("rollback snapshot exceeds protected storage limit");
  }
  auto sealed = platform::protect_machine_data(bytes_of(document), bytes_of(digest));
  if (!sealed.ok()) return common::make_error("could not protect rollback snapshot: " + sealed.error().text);
  auto key = platform::reg_create_key(kQualifiedRollbackStoreKey, platform::RegAccess::SetValue);
  if (!key.ok()) return coded("could not open protected rollback storage: ", key.code);
  std::uint32_t code = platform::reg_set_value(key.value, digest, platform::kRegBinary, *sealed);
  if (code != platform::kErrorSuccess) return coded("could not persist protected rollback snapshot: ", code);
  return common::ok_status();
}

common::Result<std::string> load_rollback_document(std::string_view digest) {
  auto sealed = read_sealed(digest);
  if (!sealed.ok()) return std::move(sealed).error();
  auto plain = platform::unprotect_machine_data(*sealed, bytes_of(digest));
  if (!plain.ok()) return common::make_error("could not open rollback snapshot: " + plain.error().text);
  return std::string(plain->begin(), plain->end());
}

}  // namespace elev
