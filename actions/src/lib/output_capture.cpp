#include "output_capture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "actions/command.h"
#include "common/text.h"

namespace actions::detail {
namespace {

CapturedStream drain(platform::PipeReader& pipe) {
  CapturedStream s;
  std::array<std::uint8_t, kCommandReadBytes> buf;
  for (;;) {
    auto n = pipe.read(buf);
    if (!n.ok() || *n == 0) break;
    std::size_t room = kCommandKeptBytes - s.bytes.size();
    std::size_t keep = *n < room ? *n : room;
    s.bytes.append(reinterpret_cast<const char*>(buf.data()), keep);
    if (keep < *n) s.truncated = true;
  }
  return s;
}

}  // namespace

common::Result<OutputCapture> OutputCapture::start(platform::PipeReader pipe) {
  std::promise<CapturedStream> promise;
  std::future<CapturedStream> future = promise.get_future();
  try {
    std::thread([p = std::move(pipe), pr = std::move(promise)]() mutable { pr.set_value(drain(p)); }).detach();
  } catch (const std::system_error& e) {
    return common::make_error(std::string("could not start an output reader: ") + e.what());
  }
  return OutputCapture(std::move(future));
}

CapturedStream OutputCapture::collect(std::chrono::milliseconds wait) {
  if (result_.wait_for(wait) != std::future_status::ready) return CapturedStream{};
  return result_.get();
}

std::string captured_text(const CapturedStream& stream, std::string_view word) {
  std::string text(common::trim(common::utf8_lossy(stream.bytes)));
  if (stream.truncated) {
    text += "\n\u2026[";
    text += word;
    text += " truncated at " + std::to_string(kCommandKeptBytes / 1024) + " KB]";
  }
  return text;
}

}  // namespace actions::detail
