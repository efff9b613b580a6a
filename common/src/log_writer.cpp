#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log_queue.h"

namespace common::log_queue {
namespace {

struct Writer {
  std::mutex mu;
  std::condition_variable wake;     // for the writer: something to write
  std::condition_variable written;  // for flush: all written
  LogBacklog backlog;
  Output output;
  bool started = false;
  bool writing = false;
  bool waiting = false;  // the writer waits, until `waiting_until`
  Clock::time_point waiting_until = Clock::time_point::max();
  bool closing = false;
};

// Never destroyed: the writer thread may still be blocked in a write while
// the process ends, and must not find its state gone.
Writer& writer() {
  static Writer* const w = new Writer;
  return *w;
}

// Consecutive lines of one stream go out in one write.
void write_out(const Output& output, const std::vector<Line>& lines) {
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i].text;
    bytes += '\n';
    if (i + 1 == lines.size() || lines[i + 1].stream != lines[i].stream) {
      (void)output(lines[i].stream, bytes);  // nowhere to report a log that cannot be written
      bytes.clear();
    }
  }
}

void run(Writer& w) {
  std::unique_lock lock(w.mu);
  for (;;) {
    std::vector<Line> lines = take(w.backlog, Clock::now(), w.closing);
    if (lines.empty()) {
      w.written.notify_all();
      w.waiting_until = next_count_due(w.backlog).value_or(Clock::time_point::max());
      w.waiting = true;
      if (w.waiting_until == Clock::time_point::max())
        w.wake.wait(lock);
      else
        w.wake.wait_until(lock, w.waiting_until);
      w.waiting = false;
      continue;
    }
    w.writing = true;
    lock.unlock();
    write_out(w.output, lines);
    lock.lock();
    w.writing = false;
  }
}

void write_through_stdio(Stream stream, std::string line) {
  std::FILE* file = stream == Stream::Output ? stdout : stderr;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

}  // namespace

void start(Output output, Limits limits) {
  Writer& w = writer();
  {
    std::lock_guard lock(w.mu);
    if (w.started) return;
    w.output = std::move(output);
    w.backlog.limits = limits;
    try {
      std::thread([&w] { run(w); }).detach();
    } catch (const std::system_error&) {
      return;  // lines go on being written by their callers
    }
    w.started = true;
  }
  std::atexit([] { (void)flush(std::chrono::seconds(1)); });
}

void post(Stream stream, std::string line, std::string_view kind, Follow follow, std::optional<std::uint64_t> value) {
  Writer& w = writer();
  std::unique_lock lock(w.mu);
  if (!w.started) {
    lock.unlock();
    write_through_stdio(stream, std::move(line));
    return;
  }
  offer(w.backlog, stream, kind, std::move(line), Clock::now(), follow, value);
  if (!w.waiting) return;
  if (!w.backlog.queued.empty() || next_count_due(w.backlog).value_or(w.waiting_until) < w.waiting_until)
    w.wake.notify_one();
}

bool flush(std::chrono::milliseconds limit) {
  Writer& w = writer();
  std::unique_lock lock(w.mu);
  if (!w.started) return true;
  w.closing = true;
  w.wake.notify_one();
  const bool done = w.written.wait_for(lock, limit, [&] { return !w.writing && idle(w.backlog); });
  w.closing = false;
  return done;
}

}  // namespace common::log_queue
