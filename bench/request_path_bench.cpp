// The steps of one request inside the helper, without the pipe: reading the
// body, building the signed text, checking the signature, and the whole
// handler for a refused request, beside libsodium's raw verification of the
// same text. Small and 64 KiB requests.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "bench_requests.h"
#include "elev-helper/request_handler.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/signing.h"
#include "platform/memory.h"

namespace {

const kx_test::CloudKey& signer() {
  static const kx_test::CloudKey key = kx_test::CloudKey::fresh();
  return key;
}

const kx_bench::RefusedRequest& request_of(const benchmark::State& state) {
  static const kx_bench::RefusedRequest small = kx_bench::refused_request(signer(), kx_bench::kSmallBody);
  static const kx_bench::RefusedRequest large = kx_bench::refused_request(signer(), kx_bench::kLargeBody);
  return state.range(0) == 0 ? small : large;
}

void label(benchmark::State& state) {
  state.SetLabel(std::to_string(request_of(state).body.size()) + " B body");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_of(state).body.size()));
}

void BM_ReadRequest(benchmark::State& state) {
  const auto& r = request_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(elevation::read_elev_request(r.body));
  label(state);
}

void BM_SigningText(benchmark::State& state) {
  const auto& r = request_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(elevation::elevation_signing_text(r.request));
  label(state);
}

void BM_VerifyRequestSignature(benchmark::State& state) {
  const auto& r = request_of(state);
  const auto key = signer().verification_key();
  for (auto _ : state) benchmark::DoNotOptimize(elevation::verify_request_signature(r.request, key));
  label(state);
}

void BM_RawLibsodiumVerify(benchmark::State& state) {
  const auto& r = request_of(state);
  std::array<std::uint8_t, 64> sig{};
  auto decoded = common::base64_decode(r.request.signature);
  std::copy(decoded->begin(), decoded->end(), sig.begin());
  const auto* text = reinterpret_cast<const unsigned char*>(r.signing_text.data());
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto_sign_verify_detached(sig.data(), text, r.signing_text.size(), signer().pk.data()));
  label(state);
}

// Read, signed text, verification under the helper's (other) key, answer.
void BM_HandleRefusedRequest(benchmark::State& state) {
  const auto& r = request_of(state);
  auto handler = elev::make_elev_request_handler(
      std::make_shared<const elevation::VerificationKey>(kx_test::CloudKey::fresh().verification_key()));
  for (auto _ : state) benchmark::DoNotOptimize(handler(r.body).reply);
  label(state);
}

BENCHMARK(BM_ReadRequest)->Arg(0)->Arg(1);
BENCHMARK(BM_SigningText)->Arg(0)->Arg(1);
BENCHMARK(BM_VerifyRequestSignature)->Arg(0)->Arg(1);
BENCHMARK(BM_RawLibsodiumVerify)->Arg(0)->Arg(1);
BENCHMARK(BM_HandleRefusedRequest)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  // The heap as the helper sets it up: what a request frees is kept for the next.
  platform::keep_free_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
