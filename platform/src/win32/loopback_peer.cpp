#include "platform/loopback_peer.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "win32/win32_util.h"

namespace platform {

namespace {

using common::places::Account;
using common::places::kOneAccount;
using Clock = std::chrono::steady_clock;

// A connection's two ends as the table names them: addresses (an IPv4
// address in the first four bytes) and ports, in host order.
struct Ends {
  std::array<unsigned char, 16> local{};
  std::uint16_t local_port = 0;
  std::array<unsigned char, 16> remote{};
  std::uint16_t remote_port = 0;
  auto key() const { return std::tie(local, local_port, remote, remote_port); }
  bool operator<(const Ends& o) const { return key() < o.key(); }
};

std::uint16_t table_port(DWORD port) { return ntohs(static_cast<u_short>(port)); }

// The owning process of every TCP connection of `family` in the system's
// table, added to `owners`.
void read_table(ULONG family, std::map<Ends, DWORD>& owners) {
  std::vector<unsigned char> buffer(64 * 1024);
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size + size / 4);
      continue;
    }
    if (rc != NO_ERROR) return;
    if (family == AF_INET) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        Ends ends;
        std::memcpy(ends.local.data(), &row.dwLocalAddr, 4);
        std::memcpy(ends.remote.data(), &row.dwRemoteAddr, 4);
        ends.local_port = table_port(row.dwLocalPort);
        ends.remote_port = table_port(row.dwRemotePort);
        owners[ends] = row.dwOwningPid;
      }
    } else {
      const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        Ends ends;
        std::memcpy(ends.local.data(), row.ucLocalAddr, 16);
        std::memcpy(ends.remote.data(), row.ucRemoteAddr, 16);
        ends.local_port = table_port(row.dwLocalPort);
        ends.remote_port = table_port(row.dwRemotePort);
        owners[ends] = row.dwOwningPid;
      }
    }
    return;
  }
}

Ends ends_of(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote) {
  Ends ends;
  auto put = [](std::array<unsigned char, 16>& to, const asio::ip::address& a) {
    if (a.is_v4()) {
      const auto b = a.to_v4().to_bytes();
      std::memcpy(to.data(), b.data(), b.size());
    } else {
      const auto b = a.to_v6().to_bytes();
      std::memcpy(to.data(), b.data(), b.size());
    }
  };
  put(ends.local, local.address());
  put(ends.remote, remote.address());
  ends.local_port = local.port();
  ends.remote_port = remote.port();
  return ends;
}

// The last reading of the tables, kept for the lookups that follow: a
// connection accepted before a lookup began is in any reading taken after it
// began, so a batch of lookups waiting on one another reads the tables once.
struct Snapshot {
  std::mutex mu;
  std::map<Ends, DWORD> owners;
  Clock::time_point taken{};
};

Snapshot& snapshot() {
  static Snapshot s;
  return s;
}

}  // namespace

Account loopback_peer_account(const asio::ip::tcp::socket& socket) {
  const Clock::time_point asked = Clock::now();
  std::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return kOneAccount;
  const auto local = socket.local_endpoint(ec);
  if (ec) return kOneAccount;
  // The peer's end: its own address first.
  const Ends wanted = ends_of(peer, local);
  DWORD pid = 0;
  {
    Snapshot& s = snapshot();
    std::lock_guard lock(s.mu);
    auto found = s.owners.find(wanted);
    if (found == s.owners.end() && s.taken < asked) {
      s.owners.clear();
      read_table(AF_INET, s.owners);
      read_table(AF_INET6, s.owners);
      s.taken = Clock::now();
      found = s.owners.find(wanted);
    }
    if (found == s.owners.end()) return kOneAccount;
    pid = found->second;
  }
  // A table without owners (as some systems that imitate this one keep it)
  // names process 0 for every connection: the account is not known.
  if (pid == 0) return kOneAccount;
  return win32::process_user_key(pid).value_or(kOneAccount);
}

}  // namespace platform
