// One request of the local bridge, read from the raw bytes of a loopback
// connection. The reader is lax on purpose (any method text, no version
// check, loose header lines, no transfer codings): callers of the bridge rely
// on these forms, which is why it is ours and not a general HTTP parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace agent_core {

struct BridgeRequest {
  std::string method;                // first token of the request line, or empty
  std::string path;                  // second token, query included, or empty
  std::optional<std::string> origin;  // first Origin line's value, trimmed
  std::string body;                  // at most the declared length
};

inline constexpr std::size_t kBridgeHeadReadSize = 2048;
// The first read of a body; later reads are as large as what has arrived, so
// the buffer grows with the bytes received rather than with the declared
// length.
inline constexpr std::size_t kBridgeBodyFirstRead = 16384;
inline constexpr std::size_t kBridgeMaxHeadBytes = 65536;
inline constexpr std::uint64_t kBridgeMaxBodyBytes = 2097152;

// The reading error that is answered (413); every other one closes silently.
inline constexpr std::string_view kPayloadTooLargeText = "request body too large";

// Takes the bytes of successive reads and tells the caller how much to read
// next. Knows nothing of sockets, so it can be driven by a fuzzer.
class BridgeRequestReader {
 public:
  enum class State { Head, Body, Done, PayloadTooLarge, Failed };

  // Which bodies are kept. Only a POST whose body is a JSON object can carry
  // a token or an operation; every other route reads its body as an empty
  // one, so a server may drop those bodies as they arrive (the request then
  // carries an empty body, which the router answers exactly alike).
  enum class Keep { All, PostObjects };
  explicit BridgeRequestReader(Keep keep = Keep::All) : keep_(keep) {}

  // The buffer size of the next read: 2048 while the head is collected, then
  // the body bytes still missing, at most 16384 or as many as have arrived.
  std::size_t next_read_size() const;
  // Hands over the bytes of one read; an empty view is the end of the stream.
  void feed(std::string_view bytes);
  // The same without a copy: the next read goes straight into prepare()'s
  // space (next_read_size() bytes) and commit() takes the count it read, 0
  // for the end of the stream.
  // `at_most` bounds the space (and what the buffer grows by for it).
  std::span<char> prepare(std::size_t at_most = SIZE_MAX);
  void commit(std::size_t n);
  // What its buffer holds now (what a connection costs while its request
  // arrives), and would hold after prepare(at_most).
  std::size_t held() const { return buffer_.capacity(); }
  std::size_t held_after_prepare(std::size_t at_most = SIZE_MAX) const;
  // The most its buffer may come to hold before its request is whole, when
  // a kept body larger than `allowance` is read no further than that: a
  // head's cap and one read past it, else a body's allowance, or one read of
  // a body it drops.
  std::size_t most_held(std::size_t allowance) const;

  State state() const { return state_; }
  bool finished() const { return state_ != State::Head && state_ != State::Body; }
  // The text of a Failed reading.
  const std::string& failure() const { return failure_; }
  // Whether bytes beyond the declared body arrived (they are discarded, and
  // the peer may still be sending more).
  bool discarded_extra() const { return discarded_extra_; }
  // Whether the head asked to be told to go on ("Expect: 100-continue") and
  // its body is still to come: the caller may wait for that before sending it.
  bool awaits_continue() const { return expects_continue_ && state_ == State::Body; }

  // The declared body length, once the head is read.
  std::uint64_t declared_length() const { return declared_; }
  // The body bytes received so far (dropped ones too).
  std::uint64_t body_received() const { return body_received_; }
  // Whether the body is being kept (its bytes are held until Done).
  bool keeping_body() const { return state_ == State::Body && body_mode_ == BodyMode::Keep; }

  // The request once Done.
  BridgeRequest take_request() { return std::move(request_); }

 private:
  void head_complete(std::size_t terminator_at);
  void finish_body();
  void take_body_bytes(std::size_t from);

  // Keep::PostObjects decides at the body's first byte that is not JSON
  // white space; the white space before it is dropped.
  enum class BodyMode { Keep, Undecided, Drop };

  Keep keep_ = Keep::All;
  BodyMode body_mode_ = BodyMode::Keep;
  std::uint64_t body_received_ = 0;  // counts dropped bytes too
  State state_ = State::Head;
  std::string buffer_;  // the head while collecting it, then the body
  std::size_t searched_ = 0;
  std::size_t pending_from_ = 0;  // where prepare()'s space starts
  std::uint64_t declared_ = 0;
  BridgeRequest request_;
  std::string failure_;
  bool discarded_extra_ = false;
  bool expects_continue_ = false;
};

// Parses the head (the bytes before the blank line) into the request's
// method, path and origin; gives the declared body length, and whether the
// head asks for "Expect: 100-continue" when `expects_continue` is given.
std::uint64_t parse_bridge_head(std::string_view head, BridgeRequest& request, bool* expects_continue = nullptr);

// A Content-Length value: surrounding whitespace removed, an optional "+",
// decimal digits within 64 bits. Anything else, the empty text included, is 0.
std::uint64_t parse_declared_length(std::string_view value);

}  // namespace agent_core
