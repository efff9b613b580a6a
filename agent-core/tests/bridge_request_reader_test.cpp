// The request reader on raw bytes: how the head is split, which header lines
// count, how the body is cut, and where reading gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "agent-core/bridge_request.h"

namespace agent_core {
namespace {

using State = BridgeRequestReader::State;

// Feeds the bytes in reads of the size the reader asks for, then the end of
// the stream when `close` is set.
BridgeRequestReader read_all(const std::string& bytes, bool close = true) {
  BridgeRequestReader reader;
  std::size_t at = 0;
  while (!reader.finished() && at < bytes.size()) {
    const std::size_t n = std::min(reader.next_read_size(), bytes.size() - at);
    reader.feed(std::string_view(bytes).substr(at, n));
    at += n;
  }
  if (close) reader.feed({});
  return reader;
}

TEST(BridgeRequestReader, RequestLineAndHeaderForms) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string method, path;
    std::optional<std::string> origin;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"plain", "GET /status HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/status", std::nullopt, ""},
      {"any method, no version", "BREW /pot\r\n\r\n", "BREW", "/pot", std::nullopt, ""},
      {"one token", "OPTIONS\r\n\r\n", "OPTIONS", "", std::nullopt, ""},
      {"empty line", "\r\n\r\n", "", "", std::nullopt, ""},
      {"query kept", "GET /status?x=1 HTTP/1.0\r\n\r\n", "GET", "/status?x=1", std::nullopt, ""},
      {"whitespace runs", " \tPOST \t /pair   extra tokens\r\n\r\n", "POST", "/pair", std::nullopt, ""},
      // U+00A0 (no-break space) is white space to the bridge.
      {"unicode space", "POST\xC2\xA0/run-op\r\n\r\n", "POST", "/run-op", std::nullopt, ""},
      {"bare LF lines", "POST /x\nContent-Length: 2\n\r\n\r\nab", "POST", "/x", std::nullopt, "ab"},
      {"loose header", "POST /x\r\n  CONTENT-LENGTH  :  3 \r\nno colon here\r\n\r\nabcdef", "POST", "/x",
       std::nullopt, "abc"},
      {"first length wins", "POST /x\r\nContent-Length: 1\r\ncontent-length: 4\r\n\r\nabcd", "POST", "/x",
       std::nullopt, "a"},
      {"plus sign", "POST /x\r\nContent-Length: +5\r\n\r\n12345678", "POST", "/x", std::nullopt, "12345"},
      {"origin trimmed, first wins", "POST /pair\r\nOrigin:  chrome-extension://abc \r\norigin: other\r\n\r\n", "POST",
       "/pair", "chrome-extension://abc", ""},
      {"empty origin", "POST /pair\r\nOrigin:\r\n\r\n", "POST", "/pair", "", ""},
      {"colon in value", "POST /x\r\nOrigin: http://a:1\r\n\r\n", "POST", "/x", "http://a:1", ""},
      {"invalid utf-8 replaced", "GET /\xFF\r\nX-\xC3: 1\r\n\r\n", "GET", "/\xEF\xBF\xBD", std::nullopt, ""},
      {"no transfer decoding", "POST /x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n1\r\na", "POST",
       "/x", std::nullopt, "1\r\n"},
  };
  for (const Case& c : cases) {
    auto reader = read_all(c.bytes);
    ASSERT_EQ(reader.state(), State::Done) << c.name << ": " << reader.failure();
    BridgeRequest r = reader.take_request();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    EXPECT_EQ(r.origin, c.origin) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(BridgeRequestReader, LaxContentLengthValues) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0},       {" ", 0},   {"+", 0},     {"-1", 0},       {"abc", 0}, {"1a", 0}, {"0x10", 0},
      {"18446744073709551616", 0}, {"18446744073709551615", 18446744073709551615ull},
      {" 42 ", 42},  {"+7", 7},  {"007", 7},   {"\xC2\xA0" "9", 9},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_declared_length(text), value) << text;
}

TEST(BridgeRequestReader, BodyCutToDeclaredLengthAndShortBodyRouted) {
  auto longer = read_all("POST /x\r\nContent-Length: 3\r\n\r\nabcGET /second\r\n\r\n");
  ASSERT_EQ(longer.state(), State::Done);
  EXPECT_TRUE(longer.discarded_extra());
  EXPECT_EQ(longer.take_request().body, "abc");

  // A declared length of 10 with 4 bytes and the end of the stream.
  auto shorter = read_all("POST /x\r\nContent-Length: 10\r\n\r\nabcd");
  ASSERT_EQ(shorter.state(), State::Done);
  EXPECT_FALSE(shorter.discarded_extra());
  EXPECT_EQ(shorter.take_request().body, "abcd");

  // Bodies arrive in reads of exactly the missing size.
  BridgeRequestReader reader;
  reader.feed("POST /x\r\nContent-Length: 10\r\n\r\nab");
  EXPECT_EQ(reader.state(), State::Body);
  EXPECT_EQ(reader.next_read_size(), 8u);
  reader.feed("cdefghij");
  ASSERT_EQ(reader.state(), State::Done);
  EXPECT_EQ(reader.take_request().body, "abcdefghij");
}

TEST(BridgeRequestReader, BodyLimit) {
  auto at_limit = read_all("POST /x\r\nContent-Length: 2097152\r\n\r\n" + std::string(2097152, 'b'));
  ASSERT_EQ(at_limit.state(), State::Done);
  EXPECT_EQ(at_limit.take_request().body.size(), 2097152u);

  BridgeRequestReader over;
  over.feed("POST /x\r\nContent-Length: 2097153\r\n\r\nxyz");
  EXPECT_EQ(over.state(), State::PayloadTooLarge);
}

TEST(BridgeRequestReader, HeadLimitAndEarlyClose) {
  EXPECT_EQ(read_all("").failure(), "client closed before headers");
  EXPECT_EQ(read_all("GET /status HTTP/1.1\r\n\r").failure(), "client closed before headers");

  const std::string pad = "GET /status\r\nX-Pad: ";
  // Exactly 65,536 bytes without the terminator are read further.
  std::string exact = pad + std::string(kBridgeMaxHeadBytes - pad.size(), 'a');
  auto accepted = read_all(exact + "\r\n\r\n");
  ASSERT_EQ(accepted.state(), State::Done) << accepted.failure();
  EXPECT_EQ(accepted.take_request().path, "/status");

  // One more byte and no terminator in sight: refused.
  auto refused = read_all(exact, false);
  EXPECT_EQ(refused.state(), State::Head);
  refused.feed("b");
  EXPECT_EQ(refused.state(), State::Failed);
  EXPECT_EQ(refused.failure(), "request headers too large");

  // A terminator that arrives within the read crossing the limit still counts.
  BridgeRequestReader crossing;
  crossing.feed(exact.substr(0, kBridgeMaxHeadBytes - 10));
  crossing.feed(std::string(8, 'a') + "\r\n\r\n");
  EXPECT_EQ(crossing.state(), State::Done);
}

TEST(BridgeRequestReader, TerminatorSplitAcrossReads) {
  BridgeRequestReader reader;
  for (std::string_view piece : {"GET /status\r", "\n", "\r", "\n"}) reader.feed(piece);
  ASSERT_EQ(reader.state(), State::Done);
  EXPECT_EQ(reader.take_request().method, "GET");
}

}  // namespace
}  // namespace agent_core

namespace agent_core {
namespace {

std::string post_with(std::string_view method, std::string_view body) {
  return std::string(method) + " /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// The body a server-side reader hands on, with the bytes arriving at once and
// one byte at a time.
std::pair<std::string, std::string> kept_bodies(const std::string& bytes) {
  using Keep = BridgeRequestReader::Keep;
  BridgeRequestReader whole(Keep::PostObjects);
  whole.feed(bytes);
  whole.feed("");
  BridgeRequestReader pieces(Keep::PostObjects);
  for (std::size_t at = 0; at < bytes.size() && !pieces.finished(); ++at) pieces.feed(bytes.substr(at, 1));
  pieces.feed("");
  return {whole.take_request().body, pieces.take_request().body};
}

TEST(BridgeRequestReader, AServerKeepsOnlyTheObjectBodiesOfPosts) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"object of a POST", post_with("POST", R"({"a":1} )"), R"({"a":1} )"},
      {"white space before it is dropped", post_with("POST", " \r\n\t{\"a\":1}"), R"({"a":1})"},
      {"an unreadable object is still kept", post_with("POST", "{x"), "{x"},
      {"array of a POST", post_with("POST", "[0,0,0]"), ""},
      {"text that is no JSON", post_with("POST", "x{"), ""},
      {"only white space", post_with("POST", "   "), ""},
      {"object of a GET", post_with("GET", R"({"a":1})"), ""},
      {"object of a lower-case post", post_with("post", R"({"a":1})"), ""},
      {"short body, stream ended", "POST /x\r\nContent-Length: 10\r\n\r\n  {\"a\"", "{\"a\""},
  };
  for (const Case& c : cases) {
    const auto [whole, pieces] = kept_bodies(c.bytes);
    EXPECT_EQ(whole, c.kept) << c.what;
    EXPECT_EQ(pieces, c.kept) << c.what;
  }
  // Every reader of the tests and the fuzzer keeps all bodies.
  auto all = read_all(post_with("GET", "[1]"));
  EXPECT_EQ(all.take_request().body, "[1]");
}

TEST(BridgeRequestReader, BodyBufferGrowsWithTheBytesReceivedNotTheDeclaredLength) {
  using Keep = BridgeRequestReader::Keep;
  for (const Keep keep : {Keep::All, Keep::PostObjects}) {
    BridgeRequestReader reader(keep);
    reader.feed("POST /x\r\nContent-Length: 2097152\r\n\r\n{");
    ASSERT_EQ(reader.state(), State::Body);
    EXPECT_EQ(reader.next_read_size(), 16384u);
    std::size_t received = 1;
    while (reader.state() == State::Body) {
      const std::size_t want = reader.next_read_size();
      // Never more than has arrived (or the first read), never past the end.
      EXPECT_LE(want, std::max<std::size_t>(16384, received));
      EXPECT_LE(received + want, 2097152u);
      reader.feed(std::string(want, ' '));
      received += want;
    }
    ASSERT_EQ(reader.state(), State::Done);
    EXPECT_EQ(reader.take_request().body.size(), 2097152u);
  }
  // A dropped body is read in steps of the first read's size.
  BridgeRequestReader dropped(Keep::PostObjects);
  dropped.feed("POST /x\r\nContent-Length: 2097152\r\n\r\n[");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(dropped.next_read_size(), 16384u);
    dropped.feed(std::string(16384, '0'));
  }
}

// What a reading connection holds is what its request can still bring, never
// the doubling past it: a crowd of large heads costs its heads, not twice.
TEST(BridgeRequestReader, ABufferNeverGrowsPastWhatItsRequestCanBring) {
  struct Case {
    const char* name;
    std::string head;
    std::size_t body;  // bytes sent after the head
    std::size_t most;  // what the buffer may hold at any time
  };
  const std::string big_head = "GET /status HTTP/1.1\r\nX-A: " + std::string(kBridgeMaxHeadBytes, 'a');
  const std::vector<Case> cases = {
      {"a head past its cap", big_head, 0, kBridgeMaxHeadBytes + kBridgeHeadReadSize},
      {"a head just under its cap", big_head.substr(0, kBridgeMaxHeadBytes - 4) + "\r\n\r\n", 0,
       kBridgeMaxHeadBytes + kBridgeHeadReadSize},
      {"a kept body of 100,000 bytes", "POST /x\r\nContent-Length: 100000\r\n\r\n", 100000, 100000},
  };
  for (const Case& c : cases) {
    BridgeRequestReader reader;
    std::size_t most = 0;
    const std::string bytes = c.head + std::string(c.body, ' ');
    std::size_t at = 0;
    while (!reader.finished() && at < bytes.size()) {
      const std::size_t n = std::min(reader.next_read_size(), bytes.size() - at);
      std::span<char> into = reader.prepare();
      most = std::max(most, reader.held());
      std::copy_n(bytes.data() + at, n, into.data());
      reader.commit(n);
      at += n;
    }
    EXPECT_TRUE(reader.finished()) << c.name;
    EXPECT_LE(most, c.most) << c.name;
  }
}

// A server takes room for a buffer once it outgrows its own share, as much
// as most_held() says then, and none again until a large body's rest is
// reserved: the buffer must never grow past that. Nor may a head cost twice
// its cap, as a string's own doubling would make it.
TEST(BridgeRequestReader, ABufferNeverOutgrowsTheRoomItTookForIt) {
  constexpr std::size_t kOwn = 4096;
  constexpr std::size_t kAllowance = 65536;
  const std::string post = "POST /run-op HTTP/1.1\r\nContent-Length: ";
  const struct Case {
    const char* what;
    std::string bytes;
    std::size_t part;
  } cases[] = {
      {"a head that never ends", "GET /status HTTP/1.1\r\nX-A: " + std::string(80000, 'a'), 4200},
      {"a head at its cap, then a small body",
       post + "30000\r\nX-A: " + std::string(60000, 'a') + "\r\n\r\n{" + std::string(29999, 'b'), 3000},
      {"a large kept body", post + "2097152\r\n\r\n{" + std::string(kAllowance + 5000, 'b'), 1000},
      {"a large kept body at once", post + "2097152\r\n\r\n{" + std::string(kAllowance + 5000, 'b'), 1 << 20},
      {"a kept body within the allowance", post + "50000\r\n\r\n{" + std::string(49999, 'b'), 7000},
      {"a dropped body", post + "2097152\r\n\r\n[" + std::string(200000, '0'), 5000},
      {"white space, then a kept body", post + "2097152\r\n\r\n" + std::string(30000, ' ') + "{" +
                                            std::string(kAllowance, 'b'),
       9000},
  };
  for (const Case& c : cases) {
    BridgeRequestReader reader(BridgeRequestReader::Keep::PostObjects);
    std::size_t room = 0;
    std::size_t at = 0;
    while (!reader.finished() && at < c.bytes.size()) {
      const bool unreserved = reader.keeping_body() && reader.declared_length() > kAllowance;
      if (unreserved && reader.body_received() >= kAllowance) break;  // its rest is reserved from here
      const std::size_t at_most = unreserved ? kAllowance - reader.body_received() : SIZE_MAX;
      const std::size_t needed = reader.held_after_prepare(at_most);
      if (needed > kOwn && room == 0) room = reader.most_held(kAllowance);
      ASSERT_LE(needed, std::max(room, kOwn)) << c.what << " at byte " << at;
      const std::span<char> space = reader.prepare(at_most);
      ASSERT_EQ(reader.held(), needed) << c.what;
      const std::size_t n = std::min({space.size(), c.part, c.bytes.size() - at});
      std::copy_n(c.bytes.data() + at, n, space.data());
      reader.commit(n);
      at += n;
    }
    EXPECT_GT(at, kOwn) << c.what;
    EXPECT_LE(room, kBridgeMaxHeadBytes + kBridgeHeadReadSize) << c.what;
  }
}

}  // namespace
}  // namespace agent_core
