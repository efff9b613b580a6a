// A signing client of the helper's pipe, standing in for the cloud and the
// agent together: it holds the cloud's signing key, signs one request and
// sends it over the stand-in pipe (a Unix-domain socket) in one frame.
//
//   elev_client keygen <key-file>
//       writes a fresh signing key (the 32-byte seed, hexadecimal) to
//       <key-file>, a new file its owner alone may read (an existing file is
//       refused and left as it is), and prints the matching public key in
//       hexadecimal
//   elev_client send <socket> <key-file> <op_id> <verb-json>
//       reads the verb, signs op_id and verb with the key and sends the
//       request; prints "request: op_id <op_id> verb <canonical verb>" and
//       "answer: <reply body>"
//
// Exit status: 0 when an answer arrived (whatever it says), 1 when none did,
// 2 for a verb that does not read or a key file that does not load or cannot
// be made, 64 on bad usage.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/signing.h"
#include "fake_programs.h"
#include "pipe_client.h"
#include "platform/new_file.h"

namespace {

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

SigningKey key_from_seed(const std::vector<std::uint8_t>& seed) {
  SigningKey k;
  crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
  return k;
}

void print_line(const std::string& text) { kx_test::fake::print(stdout, text + "\n"); }

int usage() {
  kx_test::fake::print(stderr, "usage: elev_client keygen <key-file>\n"
                               "       elev_client send <socket> <key-file> <op_id> <verb-json>\n");
  return 64;
}

int fail(const std::string& text, int code) {
  kx_test::fake::print(stderr, "elev_client: " + text + "\n");
  return code;
}

int keygen(const std::string& key_file) {
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  randombytes_buf(seed.data(), seed.size());
  // Whoever reads the key signs as the cloud: a file made afresh, never one
  // that exists already with whatever access it has.
  const std::string text = common::hex_encode(seed) + "\n";
  common::Status written = platform::write_new_file(
      key_file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!written.ok()) return fail("cannot make " + key_file + ": " + written.error().text, 2);
  print_line(common::hex_encode(key_from_seed({seed.begin(), seed.end()}).pk));
  return 0;
}

int send(const std::string& socket, const std::string& key_file, const std::string& op_id,
         const std::string& verb_json) {
  auto seed_text = kx_test::fake::read_file(key_file);
  if (!seed_text) return fail("cannot read " + key_file, 2);
  auto seed = common::hex_decode(common::trim(*seed_text));
  if (!seed.ok() || seed.value().size() != crypto_sign_SEEDBYTES) return fail(key_file + " holds no key", 2);
  const SigningKey key = key_from_seed(seed.value());

  common::json::Reader reader(verb_json);
  auto verb = elevation::read_verb(reader);
  if (!verb.ok()) return fail("verb: " + verb.error().text, 2);
  if (reader.peek() != common::json::Reader::Next::End) return fail("verb: trailing characters", 2);

  elevation::ElevRequest request{op_id, std::move(verb).value(), ""};
  const std::string text = elevation::elevation_signing_text(request);
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       key.sk.data());

  std::string body = "{\"op_id\":";
  common::json::append_quoted(body, op_id);
  body += ",\"verb\":" + elevation::canonical_verb_json(request.verb) + ",\"signature\":";
  common::json::append_quoted(body, common::base64_encode(sig));
  body += "}";

  print_line("request: op_id " + op_id + " verb " + elevation::canonical_verb_json(request.verb));
  std::optional<std::string> answer;
  try {
    answer = kx_test::exchange(socket, body);
  } catch (const std::exception& e) {
    return fail(std::string("cannot reach the helper: ") + e.what(), 1);
  }
  if (!answer) return fail("the helper closed the connection without an answer", 1);
  print_line("answer: " + *answer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium failed to start", 1);
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "keygen") return keygen(a[1]);
  if (a.size() == 5 && a[0] == "send") return send(a[1], a[2], a[3], a[4]);
  return usage();
}
