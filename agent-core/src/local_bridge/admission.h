// The places of the listener's connection limit. A connection waits from its
// accept until its request is complete (head and body), and again once
// answered while it drains; a newcomer that finds every place taken displaces the connection
// that has waited longest, so connections that send nothing cannot keep a
// prompt caller out. Only when every place holds a request being served is
// the newcomer refused.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "local_bridge/body_budget.h"

namespace agent_core {

class ConnectionTable;

// A body that has received nothing for this long may be displaced.
inline constexpr std::chrono::seconds kBridgeStalledBody{1};
// A connection is given this long to read a head that is already there.
inline constexpr std::chrono::milliseconds kBridgeFirstReadGrace{20};

// One admitted connection, as the table knows it.
struct ConnectionEntry {
  enum Stage : int { Head, Body, Draining };
  std::atomic<int> stage{Head};
  // When the body last received bytes (steady clock, nanoseconds).
  std::atomic<std::int64_t> last_progress{0};
  // Waiting for the listener (its turn for body bytes), not for its peer:
  // not a stall.
  std::atomic<bool> held{false};
  // When its task started reading (steady clock, nanoseconds; 0: not yet). A
  // connection just accepted, whose head may already be waiting to be read,
  // is not displaced before it had the chance.
  std::atomic<std::int64_t> reading_since{0};
  asio::any_io_executor executor;  // the connection's own
  std::weak_ptr<asio::ip::tcp::socket> socket;
  std::atomic<bool> displaced{false};
  // Its wait for body bytes, if any: a displaced connection stops waiting.
  // Used on the connection's executor only.
  std::weak_ptr<BodyWait> budget_wait;
  bool waiting = true;  // guarded by the table's lock
  std::list<std::shared_ptr<ConnectionEntry>>::iterator in_queue;
};

// A connection's place, held for the whole life of its task.
class ConnectionPlace {
 public:
  ConnectionPlace() = default;
  ConnectionPlace(std::shared_ptr<ConnectionTable> table, std::shared_ptr<ConnectionEntry> entry)
      : table_(std::move(table)), entry_(std::move(entry)) {}
  ConnectionPlace(ConnectionPlace&&) noexcept = default;
  ConnectionPlace& operator=(ConnectionPlace&& other) noexcept {
    if (this != &other) {
      release();
      table_ = std::move(other.table_);
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  ~ConnectionPlace() { release(); }
  explicit operator bool() const { return entry_ != nullptr; }

  // The request is complete: the connection can no longer be displaced.
  // False when it was displaced first (it is then to end without an answer).
  bool start_serving();
  // The wait for body bytes the connection is in (null once it ended); on
  // the connection's executor.
  void waiting_for(const std::shared_ptr<BodyWait>& wait) {
    if (!entry_) return;
    entry_->budget_wait = wait;
    entry_->held = wait != nullptr;
    body_progressed();
  }
  void started_reading() {
    if (entry_ && entry_->reading_since.load() == 0) {
      entry_->reading_since = std::chrono::steady_clock::now().time_since_epoch().count();
    }
  }
  // Body bytes arrived (the head is complete).
  void body_progressed() {
    if (!entry_) return;
    entry_->stage = ConnectionEntry::Body;
    entry_->last_progress = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  // Answered: the connection may be displaced again while it drains.
  void start_draining();
  bool displaced() const { return entry_ && entry_->displaced.load(); }
  // Gives the place back before the owner ends.
  void release();

 private:
  std::shared_ptr<ConnectionTable> table_;
  std::shared_ptr<ConnectionEntry> entry_;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(std::size_t limit) : limit_(limit) {}

  struct Admission {
    ConnectionPlace place;                       // empty: refused
    std::shared_ptr<ConnectionEntry> displaced;  // to be closed by the caller
    bool crowded = false;                        // every place was taken
  };
  Admission admit(asio::any_io_executor executor, std::weak_ptr<asio::ip::tcp::socket> socket);

  std::size_t in_use() const;
  // What a newcomer would find now: a free place, a connection it would
  // displace, or neither.
  enum class Room { None, Free, Displace };
  Room room() const;
  // Called, on whatever thread frees it, whenever a place frees.
  void on_place_freed(std::function<void()> notify);

 private:
  friend class ConnectionPlace;
  bool start_serving(ConnectionEntry& entry);
  void start_draining(const std::shared_ptr<ConnectionEntry>& entry);
  void leave(ConnectionEntry& entry);
  // The connection to displace, if any; under the lock.
  std::shared_ptr<ConnectionEntry> pick_displaced() const;

  const std::size_t limit_;
  std::function<void()> place_freed_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
  // Waiting connections, the one waiting longest first.
  std::list<std::shared_ptr<ConnectionEntry>> waiting_;
  // Set once every place was taken; the heap's free memory is handed back
  // when the last connection of that crowd has gone.
  bool crowd_ = false;
};

// Cancels a displaced connection's reading on its own executor: its pending
// read or wait for body bytes ends, and its task ends without an answer.
void close_displaced(const std::shared_ptr<ConnectionEntry>& entry);

}  // namespace agent_core
