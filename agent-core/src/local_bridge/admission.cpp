#include "local_bridge/admission.h"

#include <algorithm>
#include <vector>

#include <asio/post.hpp>

#include "platform/memory.h"

namespace agent_core {

namespace {

std::int64_t steady_now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Since when the connection has had its chance; under the table's lock, so
// its wait and its own stamp are read as one.
std::int64_t chance_since(const ConnectionEntry& entry) {
  const std::int64_t since = entry.chance_since.load();
  if (since == 0 || !entry.wait) return since;
  return std::max(since, entry.wait->granted_at.load());
}

// On the connection's executor.
void cut_now(ConnectionEntry& entry) {
  if (auto socket = entry.socket.lock()) {
    std::error_code ignored;
    socket->close(ignored);
  }
  if (entry.wait) entry.wait->timer.cancel();
}

// Once the bridge has stopped, an answer gets the end limit to be written.
void arm_end_limit(const std::shared_ptr<ConnectionEntry>& entry) {
  if (entry->end_limit) return;
  entry->end_limit.emplace(entry->executor);
  entry->end_limit->expires_after(kBridgeEndLimit);
  entry->end_limit->async_wait([weak = std::weak_ptr<ConnectionEntry>(entry)](std::error_code ec) {
    auto entry = weak.lock();
    if (ec || !entry) return;
    entry->cut = true;
    cut_now(*entry);
  });
}

}  // namespace

void ConnectionPlace::started_reading() {
  if (entry_ && entry_->chance_since.load() == 0) entry_->chance_since = steady_now();
}

void ConnectionPlace::waiting_for(const std::shared_ptr<BodyWait>& wait) {
  if (entry_) table_->set_wait(*entry_, wait);
}

bool ConnectionPlace::start_serving() { return entry_ && table_->start_serving(*entry_); }

void ConnectionPlace::give_room_up() {
  if (!entry_) return;
  entry_->gave_room_up = true;
  table_->cut_reading(*entry_);
}

std::string_view ConnectionPlace::cut_reason() const {
  if (table_ && table_->closed()) return "the local bridge has stopped";
  return entry_ && entry_->gave_room_up ? "gave its body room up to a waiting connection"
                                        : "displaced by a newer connection";
}

void ConnectionPlace::answering() {
  if (!entry_) return;
  entry_->answering = true;
  if (table_->closed()) arm_end_limit(entry_);
}

void ConnectionPlace::lingering() {
  if (entry_) entry_->lingering_since = steady_now();
}

void ConnectionPlace::release() {
  if (entry_) {
    // A limit still pending no longer holds anything up.
    if (entry_->end_limit) entry_->end_limit->cancel();
    table_->leave(*entry_);
  }
  entry_.reset();
  table_.reset();
}

ConnectionTable::Admission ConnectionTable::admit(asio::any_io_executor executor,
                                                  std::weak_ptr<asio::ip::tcp::socket> socket) {
  auto entry = std::make_shared<ConnectionEntry>();
  entry->executor = std::move(executor);
  entry->socket = std::move(socket);
  Admission admission;
  std::lock_guard lock(mutex_);
  if (closed()) return admission;
  if (in_use_ >= limit_) {
    admission.crowded = true;
    crowd_ = true;
    admission.displaced = pick_displaced();
    if (!admission.displaced) return admission;
    // The displaced connection's place passes to the newcomer.
    admission.displaced->displaced = true;
    admission.displaced->cut = true;
  } else {
    ++in_use_;
    if (in_use_ == limit_) crowd_ = true;
  }
  entry->in_reading = reading_.insert(reading_.end(), entry);
  entry->next = first_live_;
  if (first_live_ != nullptr) first_live_->previous = entry.get();
  first_live_ = entry.get();
  if (open_) open_->opened();
  admission.place = ConnectionPlace(shared_from_this(), std::move(entry));
  return admission;
}

std::shared_ptr<ConnectionEntry> ConnectionTable::pick_displaced() const {
  const std::int64_t before = (std::chrono::steady_clock::now() - kBridgeReadGrace).time_since_epoch().count();
  // The first listed is the one admitted longest ago; a grant of body room
  // renews a connection's chance, so it may be passed over for a while.
  for (const auto& entry : reading_) {
    if (entry->cut) continue;
    const std::int64_t since = chance_since(*entry);
    if (since != 0 && since < before) return entry;
  }
  // Otherwise the one lingering longest after its answer, once past its
  // grace: a crowd that never reads its answers would hold every place for
  // as long as the lingering lasts, and come back as soon as it ends.
  const std::int64_t linger_before =
      (std::chrono::steady_clock::now() - kBridgeLingerGrace).time_since_epoch().count();
  ConnectionEntry* longest = nullptr;
  for (ConnectionEntry* entry = first_live_; entry != nullptr; entry = entry->next) {
    const std::int64_t since = entry->lingering_since.load();
    if (entry->cut || since == 0 || since >= linger_before) continue;
    if (longest == nullptr || since < longest->lingering_since.load()) longest = entry;
  }
  return longest != nullptr ? longest->shared_from_this() : nullptr;
}

ConnectionTable::Room ConnectionTable::room() const {
  std::lock_guard lock(mutex_);
  if (in_use_ < limit_) return Room::Free;
  return pick_displaced() ? Room::Displace : Room::None;
}

void ConnectionTable::on_place_freed(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  place_freed_ = std::move(notify);
}

std::size_t ConnectionTable::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

bool ConnectionTable::start_serving(ConnectionEntry& entry) {
  std::lock_guard lock(mutex_);
  if (entry.cut) return false;
  if (closed()) {
    entry.cut = true;
    return false;
  }
  entry.reading = false;
  reading_.erase(entry.in_reading);
  return true;
}

void ConnectionTable::cut_reading(ConnectionEntry& entry) {
  std::lock_guard lock(mutex_);
  if (entry.reading) entry.cut = true;
}

void ConnectionTable::set_wait(ConnectionEntry& entry, const std::shared_ptr<BodyWait>& wait) {
  std::lock_guard lock(mutex_);
  // The grant, if any, is its chance now.
  entry.chance_since = chance_since(entry);
  entry.wait = wait;
}

void ConnectionTable::close() {
  std::vector<std::shared_ptr<ConnectionEntry>> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (ConnectionEntry* entry = first_live_; entry != nullptr; entry = entry->next) {
      if (entry->reading) entry->cut = true;
      open.push_back(entry->shared_from_this());
    }
  }
  for (auto& entry : open) {
    // Handed over whole: the connection's last reference is let go on its
    // own executor.
    const asio::any_io_executor executor = entry->executor;
    asio::post(executor, [entry = std::move(entry)] {
      if (entry->cut) {
        cut_now(*entry);
      } else if (entry->answering) {
        arm_end_limit(entry);
      }
      // Otherwise its request is being served: its limit starts with its
      // answer.
    });
  }
}

void ConnectionTable::leave(ConnectionEntry& entry) {
  bool release_memory = false;
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    if (entry.reading) reading_.erase(entry.in_reading);
    (entry.previous != nullptr ? entry.previous->next : first_live_) = entry.next;
    if (entry.next != nullptr) entry.next->previous = entry.previous;
    // A displaced connection's place already belongs to another.
    if (!entry.displaced) {
      // Only a full table has listeners waiting for room.
      if (in_use_-- == limit_) notify = place_freed_;
      if (in_use_ == 0 && crowd_) {
        crowd_ = false;
        release_memory = true;
      }
    }
  }
  if (notify) notify();
  if (release_memory) platform::release_free_memory();
  // Last: the host may end the runtime once no task is left.
  if (open_) open_->closed();
}

void end_cut_connection(const std::shared_ptr<ConnectionEntry>& entry) {
  asio::post(entry->executor, [entry] { cut_now(*entry); });
}

}  // namespace agent_core
