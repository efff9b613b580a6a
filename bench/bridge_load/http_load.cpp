// A bounded HTTP/1.1 load client for loopback servers that close after each
// answer: N threads each open a connection, send one request, read until the
// server closes, and start again, until the time or the request budget is
// spent. Prints requests per second, p50 and p99 latency, and failures.
//
//   http_load <port> <connections> <seconds> <max_requests> <request file>
#include <algorithm>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: http_load <port> <connections> <seconds> <max_requests> <request file>\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const int connections = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const long max_requests = std::atol(argv[4]);
  std::ifstream in(argv[5], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string request = ss.str();

  const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), port);
  std::atomic<long> budget{max_requests};
  std::atomic<long> failures{0};
  std::vector<std::vector<double>> latencies(connections);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context io;
      char buf[16384];
      while (Clock::now() < deadline && budget.fetch_sub(1) > 0) {
        const auto begin = Clock::now();
        std::error_code ec;
        asio::ip::tcp::socket socket(io);
        socket.connect(target, ec);
        if (!ec) asio::write(socket, asio::buffer(request), ec);
        std::string status_line;
        while (!ec) {
          const std::size_t n = socket.read_some(asio::buffer(buf), ec);
          if (status_line.size() < 12) status_line.append(buf, std::min<std::size_t>(n, 12 - status_line.size()));
        }
        const bool ok = ec == asio::error::eof && status_line.size() == 12 && status_line.substr(9, 3) == "200";
        if (!ok) {
          failures.fetch_add(1);
          continue;
        }
        latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  const auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(p * all.size()))]; };
  std::printf("requests=%zu failures=%ld seconds=%.2f rps=%.0f p50_us=%.0f p99_us=%.0f\n", all.size(), failures.load(),
              elapsed, all.size() / elapsed, pct(0.50), pct(0.99));
  return 0;
}
