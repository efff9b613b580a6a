#include "local_bridge/admission.h"

#include <asio/post.hpp>

#include "platform/memory.h"

namespace agent_core {

bool ConnectionPlace::start_serving() { return entry_ && table_->start_serving(*entry_); }

void ConnectionPlace::start_draining() {
  if (entry_) table_->start_draining(entry_);
}

void ConnectionPlace::release() {
  if (entry_) table_->leave(*entry_);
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
  if (in_use_ >= limit_) {
    admission.crowded = true;
    crowd_ = true;
    admission.displaced = pick_displaced();
    if (!admission.displaced) return admission;
    // The displaced connection's place passes to the newcomer.
    waiting_.erase(admission.displaced->in_queue);
    admission.displaced->waiting = false;
    admission.displaced->displaced = true;
  } else {
    ++in_use_;
    if (in_use_ == limit_) crowd_ = true;
  }
  entry->in_queue = waiting_.insert(waiting_.end(), entry);
  admission.place = ConnectionPlace(shared_from_this(), std::move(entry));
  return admission;
}

std::shared_ptr<ConnectionEntry> ConnectionTable::pick_displaced() const {
  const auto now = std::chrono::steady_clock::now();
  const std::int64_t stalled_before = (now - kBridgeStalledBody).time_since_epoch().count();
  const std::int64_t read_before = (now - kBridgeFirstReadGrace).time_since_epoch().count();
  std::shared_ptr<ConnectionEntry> stalled;
  std::shared_ptr<ConnectionEntry> draining;
  for (const auto& entry : waiting_) {
    switch (entry->stage.load()) {
      case ConnectionEntry::Head: {
        const std::int64_t since = entry->reading_since.load();
        if (since != 0 && since < read_before) return entry;
        break;
      }
      case ConnectionEntry::Body: {
        const std::int64_t last = entry->last_progress.load();
        if (!entry->held && last < stalled_before && (!stalled || last < stalled->last_progress.load())) stalled = entry;
        break;
      }
      default:
        if (!draining) draining = entry;
        break;
    }
  }
  return stalled ? stalled : draining;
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
  if (entry.displaced) return false;
  if (entry.waiting) {
    waiting_.erase(entry.in_queue);
    entry.waiting = false;
  }
  return true;
}

void ConnectionTable::start_draining(const std::shared_ptr<ConnectionEntry>& entry) {
  std::lock_guard lock(mutex_);
  if (entry->displaced || entry->waiting) return;
  entry->stage = ConnectionEntry::Draining;
  entry->in_queue = waiting_.insert(waiting_.end(), entry);
  entry->waiting = true;
}

void ConnectionTable::leave(ConnectionEntry& entry) {
  bool release_memory = false;
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    // A displaced connection's place already belongs to another.
    if (entry.displaced) return;
    if (entry.waiting) {
      waiting_.erase(entry.in_queue);
      entry.waiting = false;
    }
    // Only a full table has listeners waiting for room.
    if (in_use_-- == limit_) notify = place_freed_;
    if (in_use_ == 0 && crowd_) {
      crowd_ = false;
      release_memory = true;
    }
  }
  if (notify) notify();
  if (release_memory) platform::release_free_memory();
}

void close_displaced(const std::shared_ptr<ConnectionEntry>& entry) {
  asio::post(entry->executor, [entry] {
    if (auto socket = entry->socket.lock()) {
      std::error_code ignored;
      socket->cancel(ignored);
    }
    if (auto wait = entry->budget_wait.lock()) wait->timer.cancel();
  });
}

}  // namespace agent_core
