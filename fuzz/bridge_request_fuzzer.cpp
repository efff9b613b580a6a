// Feeds arbitrary bytes to the bridge's request reader, split into reads at
// points the input chooses, and checks that the outcome does not depend on
// where the reads were split (except at the head limit) and that every
// limit holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent-core/bridge_request.h"

using agent_core::BridgeRequestReader;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads of the size the reader asks for, capped by `cap`, then the end.
BridgeRequestReader drive(std::string_view bytes, std::size_t cap) {
  BridgeRequestReader reader;
  while (!reader.finished()) {
    const std::size_t want = reader.next_read_size();
    check(want > 0);
    const std::size_t n = std::min({want, cap, bytes.size()});
    reader.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cap = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  BridgeRequestReader whole = drive(bytes, SIZE_MAX);
  BridgeRequestReader pieces = drive(bytes, cap);
  // Whether a head near the limit is accepted depends on where the read that
  // crosses the limit ends; nothing else may depend on the split.
  if (whole.failure() == "request headers too large" || pieces.failure() == "request headers too large") return 0;
  check(whole.state() == pieces.state());
  check(whole.failure() == pieces.failure());
  if (whole.state() != BridgeRequestReader::State::Done) return 0;

  const auto a = whole.take_request();
  const auto b = pieces.take_request();
  check(a.method == b.method && a.path == b.path && a.origin == b.origin && a.body == b.body);
  check(a.body.size() <= agent_core::kBridgeMaxBodyBytes);
  check(a.method.find_first_of(" \t\r\n") == std::string::npos);
  check(a.path.find_first_of(" \t\r\n") == std::string::npos);
  return 0;
}
