// The places of the listener's connection limit. A connection can be
// displaced while its request is incomplete (head or body, waiting for body
// room too): a newcomer that finds every place taken displaces the one that
// has had its chance longest, whatever bytes it keeps sending, so neither
// silence nor a trickle can keep a prompt caller out. A request that is
// complete is not displaced while its answer is made and written. When no
// request in progress can be displaced, the connection lingering longest
// after its written answer, past a short grace, is closed instead: a crowd
// that never reads its answers cannot hold the table for the second each
// lingering may last. Only when every place holds a connection serving its
// request, or one still within its grace, does the newcomer wait.
//
// When the bridge stops, the table closes: connections still reading end at
// once without an answer, the others get about a second after their answer
// is ready, and the host's runtime is told when the last has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "agent-core/bridge_runtime.h"
#include "local_bridge/body_budget.h"

namespace agent_core {

class ConnectionTable;

// How long a connection keeps its place, once its task reads (or once it is
// given its body room), before a newcomer may displace it: enough to read a
// request a caller on loopback sends at once.
inline constexpr std::chrono::milliseconds kBridgeReadGrace{20};
// How long a connection lingering after its answer keeps its place before a
// newcomer that finds no other place may close it: its answer was written
// whole, and a caller on loopback reads it at once.
inline constexpr std::chrono::milliseconds kBridgeLingerGrace{100};
// How long a connection still open when the bridge stops may take, from the
// moment its answer is ready, to write it and close.
inline constexpr std::chrono::seconds kBridgeEndLimit{1};

// One admitted connection, as the table knows it.
struct ConnectionEntry : std::enable_shared_from_this<ConnectionEntry> {
  asio::any_io_executor executor;  // the connection's own
  std::weak_ptr<asio::ip::tcp::socket> socket;
  // Since when it has had its chance to read (steady clock, nanoseconds):
  // its task's first read, or the moment it was given its body room; 0
  // while its task has not started.
  std::atomic<std::int64_t> chance_since{0};
  // Since when it has lingered after its whole answer was written (steady
  // clock, nanoseconds; 0: it does not).
  std::atomic<std::int64_t> lingering_since{0};
  // To end at once without writing another byte (displaced, or still reading
  // when the bridge stopped).
  std::atomic<bool> cut{false};
  bool gave_room_up = false;  // on the connection's executor only

  // Guarded by the table's lock.
  bool reading = true;   // its request is incomplete
  bool displaced = false;  // its place passed to a newcomer
  // Its wait for body room, while it waits; written on its executor.
  std::shared_ptr<BodyWait> wait;
  std::list<std::shared_ptr<ConnectionEntry>>::iterator in_reading;  // while reading
  ConnectionEntry* previous = nullptr;  // among the table's live ones
  ConnectionEntry* next = nullptr;

  // On the connection's executor only.
  bool answering = false;  // its answer is ready, or being written
  std::optional<asio::steady_timer> end_limit;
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

  // Its task reads for the first time: the grace starts.
  void started_reading();
  // It waits for body room (`wait` null: it no longer does; a grant it got
  // keeps counting as its chance). On the connection's executor.
  void waiting_for(const std::shared_ptr<BodyWait>& wait);
  // The request is complete (or its reading is over and answered): the
  // connection can no longer be displaced. False when it was cut first: it
  // then ends without writing anything.
  bool start_serving();
  // It held body room and received nothing for the grace while another
  // waited: it ends unanswered, as a displaced one does. On the connection's
  // executor, while it reads.
  void give_room_up();
  // Why a connection that was cut ends.
  std::string_view cut_reason() const;
  bool cut() const { return entry_ && entry_->cut.load(); }
  // Its answer is about to be written. On the connection's executor.
  void answering();
  // Its answer was written whole; it only drains what its peer still sends.
  void lingering();
  // Gives the place back before the owner ends.
  void release();

 private:
  std::shared_ptr<ConnectionTable> table_;
  std::shared_ptr<ConnectionEntry> entry_;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // `open` (may be null) counts the admitted connections whose tasks still
  // run, for the host's runtime.
  ConnectionTable(std::size_t limit, std::shared_ptr<OpenTasks> open) : limit_(limit), open_(std::move(open)) {}

  struct Admission {
    ConnectionPlace place;                       // empty: refused
    std::shared_ptr<ConnectionEntry> displaced;  // to be cut by the caller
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

  // The bridge has stopped: nothing more is admitted or starts being served;
  // connections still reading are cut, the others end within the end limit
  // of their answer.
  void close();

 private:
  friend class ConnectionPlace;
  bool start_serving(ConnectionEntry& entry);
  void cut_reading(ConnectionEntry& entry);
  void set_wait(ConnectionEntry& entry, const std::shared_ptr<BodyWait>& wait);
  bool closed() const { return closed_.load(); }
  void leave(ConnectionEntry& entry);
  // The connection to displace, if any; under the lock.
  std::shared_ptr<ConnectionEntry> pick_displaced() const;

  const std::size_t limit_;
  const std::shared_ptr<OpenTasks> open_;
  std::function<void()> place_freed_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
  // The connections whose request is incomplete, in the order they were
  // admitted: those a newcomer may displace.
  std::list<std::shared_ptr<ConnectionEntry>> reading_;
  // Every admitted connection whose task has not ended (the bridge's end
  // reaches them all), linked through the entries themselves.
  ConnectionEntry* first_live_ = nullptr;
  std::atomic<bool> closed_{false};
  // Set once every place was taken; the heap's free memory is handed back
  // when the last connection of that crowd has gone.
  bool crowd_ = false;
};

// Ends a connection that was cut, on its own executor: its socket closes, so
// its pending read or write ends, and so does its wait for body room.
void end_cut_connection(const std::shared_ptr<ConnectionEntry>& entry);

}  // namespace agent_core
