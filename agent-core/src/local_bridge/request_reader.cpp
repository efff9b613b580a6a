#include <algorithm>

#include "agent-core/bridge_request.h"
#include "common/text.h"

namespace agent_core {

namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

// JSON's white space, which a JSON text may start with.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits at runs of Unicode white space; gives the first two tokens.
void split_request_line(std::string_view line, std::string& method, std::string& path) {
  std::string* slots[] = {&method, &path};
  std::size_t filled = 0;
  while (!line.empty() && filled < 2) {
    line = common::trim_start(line);
    std::size_t end = 0;
    while (end < line.size()) {
      const auto step = common::decode_utf8_step(line.substr(end));
      if (step.valid && common::is_unicode_white_space(step.scalar)) break;
      end += step.length;
    }
    if (end == 0) break;
    slots[filled++]->assign(line.substr(0, end));
    line.remove_prefix(end);
  }
}

}  // namespace

std::uint64_t parse_declared_length(std::string_view value) {
  return common::parse_u64(common::trim(value)).value_or(0);
}

std::uint64_t parse_bridge_head(std::string_view raw_head, BridgeRequest& request, bool* expects_continue) {
  const std::string head = common::utf8_lossy(raw_head);
  std::string_view rest = head;
  bool first = true;
  std::optional<std::uint64_t> declared;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      split_request_line(line, request.method, request.path);
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = common::trim(line.substr(0, colon));
      const std::string_view value = line.substr(colon + 1);
      if (!declared && common::equals_ignore_ascii_case(name, "content-length")) {
        declared = parse_declared_length(value);
      } else if (!request.origin && common::equals_ignore_ascii_case(name, "origin")) {
        request.origin = std::string(common::trim(value));
      } else if (expects_continue != nullptr && common::equals_ignore_ascii_case(name, "expect") &&
                 common::equals_ignore_ascii_case(common::trim(value), "100-continue")) {
        *expects_continue = true;
      }
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return declared.value_or(0);
}

std::size_t BridgeRequestReader::next_read_size() const {
  if (state_ == State::Head) return kBridgeHeadReadSize;
  if (state_ != State::Body) return 0;
  const std::uint64_t missing = declared_ - body_received_;
  const std::uint64_t step =
      body_mode_ == BodyMode::Keep ? std::max<std::uint64_t>(kBridgeBodyFirstRead, body_received_) : kBridgeBodyFirstRead;
  return static_cast<std::size_t>(std::min(missing, step));
}

void BridgeRequestReader::feed(std::string_view bytes) {
  const std::span<char> space = prepare();
  const std::size_t n = std::min(space.size(), bytes.size());
  std::copy_n(bytes.data(), n, space.data());
  commit(n);
  // Bytes beyond the requested read (a caller that reads more at once) are
  // handed over in further steps.
  if (n < bytes.size() && !finished()) {
    feed(bytes.substr(n));
  } else if (n < bytes.size() && state_ == State::Done) {
    discarded_extra_ = true;
  }
}

// Growth doubles, so a request read in many parts is copied a few times
// only, but never past what the request can still bring: a head its cap and
// one read, a kept body its declared length or `at_most` more than it holds,
// a dropped one the next read (it is emptied after each). A string's own
// doubling would take a head of 64 KiB to 128 KiB.
std::size_t BridgeRequestReader::held_after_prepare(std::size_t at_most) const {
  const std::size_t wanted = buffer_.size() + std::min(next_read_size(), at_most);
  if (wanted <= buffer_.capacity()) return buffer_.capacity();
  std::size_t ceiling = wanted;
  if (state_ == State::Head) {
    ceiling = kBridgeMaxHeadBytes + kBridgeHeadReadSize;
  } else if (body_mode_ != BodyMode::Drop) {
    ceiling = static_cast<std::size_t>(declared_);
    if (at_most != SIZE_MAX) ceiling = std::min(ceiling, buffer_.size() + at_most);
  }
  return std::max(wanted, std::min(2 * buffer_.capacity(), ceiling));
}

std::size_t BridgeRequestReader::most_held(std::size_t allowance) const {
  std::uint64_t most = 0;
  if (state_ == State::Head) {
    most = kBridgeMaxHeadBytes + kBridgeHeadReadSize;
  } else if (state_ == State::Body) {
    most = std::min<std::uint64_t>(declared_, body_mode_ == BodyMode::Drop ? kBridgeBodyFirstRead : allowance);
  }
  return std::max(buffer_.capacity(), static_cast<std::size_t>(most));
}

std::span<char> BridgeRequestReader::prepare(std::size_t at_most) {
  const std::size_t old_size = buffer_.size();
  pending_from_ = old_size;
  const std::size_t wanted = old_size + std::min(next_read_size(), at_most);
  if (wanted > buffer_.capacity()) {
    // An empty string reserves exactly what it is asked for; a longer one
    // would at least double.
    std::string grown;
    grown.reserve(held_after_prepare(at_most));
    grown.assign(buffer_);
    buffer_.swap(grown);
  }
  buffer_.resize(wanted);
  return std::span<char>(buffer_.data() + old_size, buffer_.size() - old_size);
}

void BridgeRequestReader::commit(std::size_t n) {
  buffer_.resize(pending_from_ + n);
  if (finished()) return;
  if (state_ == State::Body) {
    body_received_ += n;
    take_body_bytes(pending_from_);
    if (n == 0 || body_received_ >= declared_) finish_body();  // a short body stands
    return;
  }
  if (n == 0) {
    state_ = State::Failed;
    failure_ = "client closed before headers";
    return;
  }
  // Only the last three bytes of the earlier reads can start a terminator
  // that this read completes.
  const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
  const std::size_t at = buffer_.find(kTerminator, from);
  searched_ = buffer_.size();
  if (at != std::string::npos) return head_complete(at);
  if (buffer_.size() > kBridgeMaxHeadBytes) {
    state_ = State::Failed;
    failure_ = "request headers too large";
  }
}

void BridgeRequestReader::head_complete(std::size_t terminator_at) {
  declared_ = parse_bridge_head(std::string_view(buffer_).substr(0, terminator_at), request_, &expects_continue_);
  if (declared_ > kBridgeMaxBodyBytes) {
    state_ = State::PayloadTooLarge;
    buffer_.clear();
    return;
  }
  buffer_.erase(0, terminator_at + kTerminator.size());
  if (buffer_.size() > declared_) {
    discarded_extra_ = true;
    buffer_.resize(static_cast<std::size_t>(declared_));
  }
  body_received_ = buffer_.size();
  if (keep_ == Keep::All) {
    body_mode_ = BodyMode::Keep;
  } else {
    body_mode_ = request_.method == "POST" ? BodyMode::Undecided : BodyMode::Drop;
  }
  take_body_bytes(0);
  if (body_received_ >= declared_) return finish_body();
  state_ = State::Body;
}

void BridgeRequestReader::take_body_bytes(std::size_t from) {
  if (body_mode_ == BodyMode::Undecided) {
    std::size_t at = from;
    while (at < buffer_.size() && is_json_space(buffer_[at])) ++at;
    if (at == buffer_.size()) {
      buffer_.resize(from);
      return;
    }
    body_mode_ = buffer_[at] == '{' ? BodyMode::Keep : BodyMode::Drop;
    if (body_mode_ == BodyMode::Keep) buffer_.erase(from, at - from);
  }
  if (body_mode_ == BodyMode::Drop) buffer_.resize(from);
}

void BridgeRequestReader::finish_body() {
  if (body_mode_ != BodyMode::Keep) {
    buffer_ = std::string();
  } else if (buffer_.size() > declared_) {
    discarded_extra_ = true;
    buffer_.resize(static_cast<std::size_t>(declared_));
  }
  request_.body = std::move(buffer_);
  buffer_ = std::string();
  state_ = State::Done;
}

}  // namespace agent_core
