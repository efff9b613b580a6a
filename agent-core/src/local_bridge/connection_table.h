// The bridge's connections in the table of places both local servers share
// (common/places.h): every connection holds a place from its accept to its
// close, and when every place is taken a newcomer displaces the one that has
// oldest standing (a request that arrives at less than the least pace falls
// behind), or waits. What is the bridge's own: the stages follow one HTTP
// request (reading its head and body, waiting for body room, serving it,
// writing the answer, draining after it); a wait for body room is no
// progress while a grant of room renews the standing; an answer for the token
// holder keeps its place however slowly it is read, a refusal for the grace
// only; and at the bridge's end the answers that are ready get the end limit
// to be written. In the table's own words: a connection is seated, enters its
// stages and leaves; one whose place went to a newcomer or to the stop is
// taken back, marked before it is handed out to be closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "agent-core/bridge_runtime.h"
#include "common/place_owners.h"
#include "common/places.h"
#include "local_bridge/body_budget.h"
#include "local_bridge/limits.h"

namespace agent_core {

// The places the bridge offers: `asked` when not 0, else as many as the
// process's open-file limit allows beside what the broker holds for itself
// (kBridgeDescriptorsPerThread for each of its `io_threads`,
// kBridgeDescriptorsInFlight).
std::size_t bridge_places(std::size_t asked, std::size_t io_threads);

// Reads and drops, without waiting, what the peer has already sent, up to
// kBridgeDrainRounds reads: a close with unread bytes is a reset, which may
// cost the peer an answer it has not read yet. Returns what ended it
// (would_block: nothing more has arrived).
std::error_code drain_arrived(asio::ip::tcp::socket& socket);

// One seated connection, as the table knows it.
struct ConnectionEntry : std::enable_shared_from_this<ConnectionEntry> {
  asio::any_io_executor executor;  // the connection's own
  std::weak_ptr<asio::ip::tcp::socket> socket;
  // Its ends as its socket named them at the accept: its peer's account is
  // asked for by them when places or rooms are contested.
  asio::ip::tcp::endpoint peer;
  asio::ip::tcp::endpoint local;
  common::places::Place place;  // the table's, under its lock
  // To end at once without writing another byte: its place was taken back
  // (displaced, or still reading when the bridge stopped), or it gave its
  // room up, or its end limit passed.
  std::atomic<bool> taken_back{false};

  // On the connection's executor only.
  bool gave_room_up = false;
  bool answer_ready = false;  // its answer is ready, or being written
  bool lingering = false;     // its answer was written whole
  std::shared_ptr<BodyWait> wait;  // its wait for body room, while it waits
  std::optional<asio::steady_timer> end_limit;

  // Among the table's live ones; under the table's list lock.
  ConnectionEntry* previous = nullptr;
  ConnectionEntry* next = nullptr;
};

class ConnectionTable;

// A connection's place, held for the whole life of its task. Called on the
// connection's executor.
class ConnectionPlace {
 public:
  ConnectionPlace() = default;
  ConnectionPlace(std::shared_ptr<ConnectionTable> table, std::shared_ptr<ConnectionEntry> entry)
      : table_(std::move(table)), entry_(std::move(entry)) {}
  ConnectionPlace(ConnectionPlace&&) noexcept = default;
  ConnectionPlace& operator=(ConnectionPlace&& other) noexcept {
    if (this != &other) {
      leave();
      table_ = std::move(other.table_);
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  ~ConnectionPlace() { leave(); }
  explicit operator bool() const { return entry_ != nullptr; }

  // `bytes` of its request arrived, or its reader took them of its answer.
  void progress(std::size_t bytes);
  // It was granted its body room: the wait was the bridge's, not its peer's.
  void renew();
  // It waits for body room (`wait` null: it no longer does).
  void waiting_for(const std::shared_ptr<BodyWait>& wait);
  // It moves on to `stage` in the table: serving once its reading is over,
  // answering (answering_work for the token holder, which keeps its place)
  // once its answer waits for its reader, lingering once the answer is
  // written whole. False when it was taken back first: it then ends without
  // writing anything more.
  bool enter(common::places::Stage stage);
  // It held body room that another waited for, and its body could not arrive
  // in time at its pace: it ends unanswered, as a displaced one does.
  void give_room_up();
  bool taken_back() const { return entry_ && entry_->taken_back.load(); }
  // Why a connection that was taken back ends.
  std::string_view taken_back_reason() const;
  // Its answer is ready to be written: once the bridge has stopped, its end
  // limit runs from now.
  void answer_ready();
  // Its peer's account, by which rooms are shared as places are: asked of
  // the system now if it was not yet and the room is `contested` (at least
  // half of it held, or someone waiting for it); otherwise kNotYetAsked when
  // nothing was contested at its seating.
  common::places::Account account(bool contested);
  // Gives the place back before the owner ends.
  void leave();

 private:
  std::shared_ptr<ConnectionTable> table_;
  std::shared_ptr<ConnectionEntry> entry_;
};

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // `open` (may be null) counts the seated connections whose tasks still
  // run, for the host's runtime.
  ConnectionTable(std::size_t places, std::shared_ptr<OpenTasks> open);

  using Clock = common::places::Clock;
  struct Seating {
    ConnectionPlace place;                       // empty: no place yet
    std::shared_ptr<ConnectionEntry> displaced;  // to be closed by the caller
    // No place, and none to wait for: its account is at its share while
    // another's caller may come. To be closed at once, unanswered.
    bool turned_away = false;
  };
  // Seats a newcomer: of its peer's account as the system tells it once half
  // the places are held, when the accounts of those seated before are asked
  // for too; not yet asked before (common/places.h).
  Seating seat(asio::any_io_executor executor, const std::shared_ptr<asio::ip::tcp::socket>& socket);
  // The process could not open another descriptor: the connection a newcomer
  // would displace gives its place up (to be closed by the caller), if any.
  std::shared_ptr<ConnectionEntry> displace_one();

  // What a newcomer would find now, and when to look again if nothing.
  using Vacancy = common::places::PlaceTable::Vacancy;
  Vacancy vacancy(Clock::time_point* retry_at) const;
  std::size_t places() const { return table_.places(); }
  // Called, on whatever thread it happens on, when a connection leaves a
  // full table: the newcomers waiting for a place are to look again.
  void on_vacancy(std::function<void()> wake);
  // Called, on whatever thread it happens on, when memory is to be given
  // back: the server does so, then calls memory_given_back().
  void on_give_back(std::function<void()> give_back);
  void memory_given_back() { table_.memory_given_back(); }
  // Connections displaced or turned away whose close was handed to their own
  // executor and has not run yet: each holds a descriptor and its buffers.
  std::size_t closes_pending() const { return closes_pending_.load(); }

  // The bridge has stopped: nobody more is seated or starts being served;
  // connections still reading are taken back, the others end within the end
  // limit of their answer.
  void stop();

 private:
  friend class ConnectionPlace;
  bool stopped() const { return stopped_.load(); }
  void leave(ConnectionEntry& entry);
  void give_back(bool told);
  // Asks the system for the account of every seated connection not yet
  // asked, oldest first.
  void ask_not_yet_asked();
  // Among the live ones (the bridge's end reaches them all) from just before
  // its seating to its leave; unlisted, with whom to wake when it left a
  // full table (`wake_waiting`).
  void list(ConnectionEntry& entry);
  std::function<void()> unlist(ConnectionEntry& entry, bool wake_waiting = false);
  std::vector<std::shared_ptr<ConnectionEntry>> live_entries() const;

  common::places::PlaceTable table_;
  const std::shared_ptr<OpenTasks> open_;
  mutable std::mutex list_mutex_;
  std::mutex asking_mutex_;
  std::function<void()> on_vacancy_;
  common::places::GiveBackWord give_back_word_;
  // Every seated connection whose task has not ended (the bridge's end
  // reaches them all), linked through the entries themselves.
  ConnectionEntry* first_live_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> closes_pending_{0};
  friend void close_taken_back(ConnectionTable& table, const std::shared_ptr<ConnectionEntry>& entry);
};

// Closes a connection that was taken back, on its own executor: its socket
// closes, so its pending read or write ends, and so does its wait for body
// room.
void close_taken_back(ConnectionTable& table, const std::shared_ptr<ConnectionEntry>& entry);

}  // namespace agent_core
