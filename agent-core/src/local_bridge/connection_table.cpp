#include "local_bridge/connection_table.h"

#include <algorithm>
#include <vector>

#include <asio/post.hpp>

#include "platform/loopback_peer.h"
#include "platform/open_files.h"

namespace agent_core {

namespace places = common::places;
using places::Stage;

namespace {

places::Clock::time_point now() { return places::Clock::now(); }

// On the connection's executor.
void close_now(ConnectionEntry& entry) {
  if (auto socket = entry.socket.lock()) {
    std::error_code ec;
    // A connection lingering after its answer takes what its peer sent first.
    if (entry.lingering && socket->non_blocking()) drain_arrived(*socket);
    socket->close(ec);
  }
  if (entry.wait) entry.wait->timer.cancel();
}

constexpr auto mark_taken_back = &places::mark_taken_back<ConnectionEntry>;

// Once the bridge has stopped, an answer gets the end limit to be written.
void arm_end_limit(const std::shared_ptr<ConnectionEntry>& entry) {
  if (entry->end_limit) return;
  entry->end_limit.emplace(entry->executor);
  entry->end_limit->expires_after(kBridgeEndLimit);
  entry->end_limit->async_wait([weak = std::weak_ptr<ConnectionEntry>(entry)](std::error_code ec) {
    auto entry = weak.lock();
    if (ec || !entry) return;
    entry->taken_back = true;
    close_now(*entry);
  });
}

}  // namespace

std::size_t bridge_places(std::size_t asked, std::size_t io_threads) {
  if (asked != 0) return asked;
  const std::uint64_t own =
      kBridgeDescriptorsPerThread * std::max<std::uint64_t>(io_threads, 1) + kBridgeDescriptorsInFlight;
  return places::places_for(platform::open_file_limit(), kBridgeMostPlaces, own);
}

std::error_code drain_arrived(asio::ip::tcp::socket& socket) {
  std::error_code ec;
  char sink[kBridgeDrainChunk];
  for (int round = 0; round < kBridgeDrainRounds && !ec; ++round) socket.read_some(asio::buffer(sink), ec);
  return ec;
}

void ConnectionPlace::progress(std::size_t bytes) {
  if (entry_) table_->table_.progress(entry_->place, bytes, now());
}

void ConnectionPlace::renew() {
  if (entry_) table_->table_.renew(entry_->place, now());
}

void ConnectionPlace::waiting_for(const std::shared_ptr<BodyWait>& wait) {
  if (entry_) entry_->wait = wait;
}

bool ConnectionPlace::enter(Stage stage) {
  if (!entry_) return false;
  // A connection taken back while lingering drains before its close.
  if (stage == Stage::lingering) entry_->lingering = true;
  if (entry_->taken_back) return false;
  if (!table_->table_.enter(entry_->place, stage, now())) {
    // Displaced, or the bridge stopped, just now: the table took the place
    // back before its owner was marked.
    entry_->taken_back = true;
    return false;
  }
  return true;
}

void ConnectionPlace::give_room_up() {
  if (!entry_) return;
  entry_->gave_room_up = true;
  entry_->taken_back = true;
}

std::string_view ConnectionPlace::taken_back_reason() const {
  if (table_ && table_->stopped()) return "the local bridge has stopped";
  return entry_ && entry_->gave_room_up ? "gave its body room up to a waiting connection"
                                        : "displaced by a newer connection";
}

void ConnectionPlace::answer_ready() {
  if (!entry_) return;
  entry_->answer_ready = true;
  if (table_->stopped()) arm_end_limit(entry_);
}

places::Account ConnectionPlace::account(bool contested) {
  if (!entry_) return places::kOneAccount;
  places::PlaceTable& table = table_->table_;
  const places::Account known = table.account_of(entry_->place);
  if (known != places::kNotYetAsked || !contested) return known;
  const places::Account asked = platform::loopback_peer_account(entry_->peer, entry_->local);
  table.assign(entry_->place, asked);
  return asked;
}

void ConnectionPlace::leave() {
  if (entry_) {
    // A limit still pending no longer holds anything up.
    if (entry_->end_limit) entry_->end_limit->cancel();
    table_->leave(*entry_);
  }
  entry_.reset();
  table_.reset();
}

ConnectionTable::ConnectionTable(std::size_t places, std::shared_ptr<OpenTasks> open)
    : table_(places::Rules{.places = places, .sole_account_waits = true}), open_(std::move(open)) {}

ConnectionTable::Seating ConnectionTable::seat(asio::any_io_executor executor,
                                               const std::shared_ptr<asio::ip::tcp::socket>& socket) {
  auto entry = std::make_shared<ConnectionEntry>();
  entry->executor = std::move(executor);
  entry->socket = socket;
  entry->place.owner = entry;
  std::error_code ec;
  entry->peer = socket->remote_endpoint(ec);
  entry->local = socket->local_endpoint(ec);
  // Asking costs a round trip to the system for each connection: only where
  // a crowd could take what another account's caller needs is it worth it.
  entry->place.account = places::kNotYetAsked;
  // Listed before it is seated, so that whoever asks for the accounts of
  // those seated finds it.
  list(*entry);
  places::PlaceTable::Seating seated = table_.seat(entry->place, now());
  if (seated.ask_accounts) {
    ask_not_yet_asked();
    entry->place.account = platform::loopback_peer_account(entry->peer, entry->local);
    seated = table_.seat(entry->place, now(), true);
  }
  Seating seating;
  seating.displaced = mark_taken_back(seated.displaced);
  seating.turned_away = seated.turned_away;
  give_back(seated.give_back_memory);
  if (!seated.seated) {
    unlist(*entry);
    return seating;
  }
  if (open_) open_->opened();
  seating.place = ConnectionPlace(shared_from_this(), std::move(entry));
  return seating;
}

std::shared_ptr<ConnectionEntry> ConnectionTable::displace_one() {
  const places::PlaceTable::Displacement d = table_.displace_one(now());
  give_back(d.give_back_memory);
  return mark_taken_back(d.displaced);
}

ConnectionTable::Vacancy ConnectionTable::vacancy(Clock::time_point* retry_at) const {
  return table_.vacancy(now(), retry_at);
}

void ConnectionTable::on_vacancy(std::function<void()> wake) {
  std::lock_guard lock(list_mutex_);
  on_vacancy_ = std::move(wake);
}

void ConnectionTable::on_give_back(std::function<void()> give_back) { give_back_word_.send_to(std::move(give_back)); }

void ConnectionTable::give_back(bool told) { give_back_word_.pass_on(told, table_); }

void ConnectionTable::ask_not_yet_asked() {
  // One asks at a time; whoever waited for it finds little or nothing left.
  std::lock_guard asking(asking_mutex_);
  if (table_.not_yet_asked() == 0) return;
  const std::vector<std::shared_ptr<ConnectionEntry>> seated = live_entries();
  // The list holds the newest first: given their accounts oldest first, each
  // lands near the end of its account's queue.
  for (auto entry = seated.rbegin(); entry != seated.rend(); ++entry) {
    places::Place& place = (*entry)->place;
    // One listed but not seated yet is asked for at its own seating.
    if (table_.account_of(place) != places::kNotYetAsked) continue;
    table_.assign(place, platform::loopback_peer_account((*entry)->peer, (*entry)->local));
  }
}

void ConnectionTable::stop() {
  stopped_ = true;
  for (auto& owner : table_.stop().taken_back) mark_taken_back(owner);
  for (auto& entry : live_entries()) {
    // Handed over whole: the connection's last reference is let go on its
    // own executor.
    const asio::any_io_executor executor = entry->executor;
    asio::post(executor, [entry = std::move(entry)] {
      if (entry->taken_back) {
        close_now(*entry);
      } else if (entry->answer_ready) {
        arm_end_limit(entry);
      }
      // Otherwise its request is being served: its limit starts with its
      // answer.
    });
  }
}

std::vector<std::shared_ptr<ConnectionEntry>> ConnectionTable::live_entries() const {
  std::vector<std::shared_ptr<ConnectionEntry>> live;
  std::lock_guard lock(list_mutex_);
  for (ConnectionEntry* entry = first_live_; entry != nullptr; entry = entry->next) {
    live.push_back(entry->shared_from_this());
  }
  return live;
}

void ConnectionTable::list(ConnectionEntry& entry) {
  std::lock_guard lock(list_mutex_);
  entry.next = first_live_;
  if (first_live_ != nullptr) first_live_->previous = &entry;
  first_live_ = &entry;
}

std::function<void()> ConnectionTable::unlist(ConnectionEntry& entry, bool wake_waiting) {
  std::lock_guard lock(list_mutex_);
  (entry.previous != nullptr ? entry.previous->next : first_live_) = entry.next;
  if (entry.next != nullptr) entry.next->previous = entry.previous;
  entry.previous = entry.next = nullptr;
  return wake_waiting ? on_vacancy_ : nullptr;
}

void ConnectionTable::leave(ConnectionEntry& entry) {
  const places::PlaceTable::AfterLeave left = table_.leave(entry.place);
  if (const std::function<void()> wake = unlist(entry, left.wake_waiting)) wake();
  give_back(left.give_back_memory);
  // Last: the host may end the runtime once no task is left.
  if (open_) open_->closed();
}

void close_taken_back(ConnectionTable& table, const std::shared_ptr<ConnectionEntry>& entry) {
  ++table.closes_pending_;
  asio::post(entry->executor, [entry, table = table.shared_from_this()] {
    close_now(*entry);
    --table->closes_pending_;
  });
}

}  // namespace agent_core
