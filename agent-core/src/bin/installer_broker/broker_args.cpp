#include "broker_args.h"

#include <limits>

#include "agent-core/broker_clock.h"
#include "common/hex.h"
#include "common/installer_authorization.h"
#include "common/text.h"

namespace broker_host {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only (no sign), within [0, max].
std::optional<std::uint32_t> parse_plain_decimal(std::string_view s, std::uint32_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Four decimal octets. A leading zero in a longer octet is refused: such
// text is read as octal by some resolvers and would name another address.
bool parse_ipv4(std::string_view s, std::uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    std::string_view part = s.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    std::optional<std::uint32_t> v = parse_plain_decimal(part, 255);
    if (!v) return false;
    out[i] = static_cast<std::uint8_t>(*v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view{};
  }
  return true;
}

// RFC 4291 text: eight groups of 1 to 4 hex digits, at most one "::", and an
// optional dotted IPv4 tail in place of the last two groups.
bool parse_ipv6(std::string_view s, std::uint8_t* out) {
  std::uint16_t head[8] = {};
  std::uint16_t tail[8] = {};
  int n_head = 0;
  int n_tail = 0;
  bool gap = false;
  if (s.size() >= 2 && s.substr(0, 2) == "::") {
    gap = true;
    s.remove_prefix(2);
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  while (!s.empty()) {
    std::uint16_t* groups = gap ? tail : head;
    int& count = gap ? n_tail : n_head;
    std::size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (part.find('.') != std::string_view::npos) {
      if (colon != std::string_view::npos || n_head + n_tail + 2 > 8) return false;
      std::uint8_t v4[4];
      if (!parse_ipv4(part, v4)) return false;
      groups[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
      s = {};
      break;
    }
    if (part.empty() || part.size() > 4 || n_head + n_tail >= 8) return false;
    std::uint32_t v = 0;
    for (char c : part) {
      int h = common::hex_digit_value(c);
      if (h < 0) return false;
      v = v << 4 | static_cast<std::uint32_t>(h);
    }
    groups[count++] = static_cast<std::uint16_t>(v);
    if (colon == std::string_view::npos) {
      s = {};
    } else if (colon + 1 < s.size() && s[colon + 1] == ':') {
      if (gap) return false;
      gap = true;
      s.remove_prefix(colon + 2);
    } else {
      s.remove_prefix(colon + 1);
      if (s.empty()) return false;  // a trailing single ':'
    }
  }
  if (gap ? n_head + n_tail > 7 : n_head != 8) return false;
  std::uint16_t all[8] = {};
  for (int i = 0; i < n_head; ++i) all[i] = head[i];
  for (int i = 0; i < n_tail; ++i) all[8 - n_tail + i] = tail[i];
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xff);
  }
  return true;
}

bool is_loopback(const SocketAddress& a) {
  if (!a.is_v6) return a.bytes[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[15] == 1;
}

}  // namespace

common::Result<BrokerArgs> parse_broker_args(std::span<const std::string> args) {
  static constexpr const char* kMissing[] = {
      "installer broker operation id is missing",     "installer broker artifact URL is missing",
      "installer broker artifact digest is missing",  "installer broker signer identity is missing",
      "installer broker authorization expiry is missing",
  };
  for (std::size_t i = 0; i < 5; ++i) {
    if (args.size() <= i) return common::make_error(kMissing[i]);
  }
  std::optional<std::int64_t> expires = common::parse_i64(args[4]);
  if (!expires) return common::make_error("installer broker authorization expiry is invalid");
  if (args.size() > 5) return common::make_error("installer broker received unexpected arguments");

  if (!common::installer_authorization_in_window(*expires, agent_core::broker_unix_now())) {
    return common::make_error("installer broker authorization is expired or exceeds its maximum lifetime");
  }
  return BrokerArgs{args[0], args[1], args[2], args[3], *expires};
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress a;
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    // A zone index ("%3") names the interface only; the address is what counts.
    std::size_t zone = host.find('%');
    if (zone != std::string_view::npos) {
      if (!parse_plain_decimal(host.substr(zone + 1), std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
      host = host.substr(0, zone);
    }
    a.is_v6 = true;
    if (!parse_ipv6(host, a.bytes)) return std::nullopt;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!parse_ipv4(host, a.bytes)) return std::nullopt;
  }
  std::optional<std::uint32_t> p = parse_plain_decimal(port, 65535);
  if (!p) return std::nullopt;
  a.port = static_cast<std::uint16_t>(*p);
  return a;
}

common::Status check_bind_address(const std::optional<std::string>& value, bool valid_unicode) {
  if (!value || !valid_unicode) return common::make_error("installer broker bind address is missing");
  std::optional<SocketAddress> a = parse_socket_address(*value);
  if (!a) return common::make_error("installer broker bind address is invalid");
  if (!is_loopback(*a) || a->port == 0) return common::make_error("installer broker requires a fixed loopback-only port");
  return common::ok_status();
}

common::Status check_access_token(const std::optional<std::string>& value, bool valid_unicode) {
  if (!value || !valid_unicode) return common::make_error("installer broker capability token is missing");
  if (value->size() < 32 || value->size() > 256) return common::make_error("installer broker capability token length is invalid");
  return common::ok_status();
}

}  // namespace broker_host
