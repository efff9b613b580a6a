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
    if (waiting_.empty()) return admission;
    // The displaced connection's place passes to the newcomer.
    admission.displaced = waiting_.front();
    waiting_.pop_front();
    admission.displaced->waiting = false;
    admission.displaced->displaced = true;
  } else {
    ++in_use_;
  }
  entry->in_queue = waiting_.insert(waiting_.end(), entry);
  admission.place = ConnectionPlace(shared_from_this(), std::move(entry));
  return admission;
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
  entry->in_queue = waiting_.insert(waiting_.end(), entry);
  entry->waiting = true;
}

void ConnectionTable::leave(ConnectionEntry& entry) {
  bool release_memory = false;
  {
    std::lock_guard lock(mutex_);
    // A displaced connection's place already belongs to another.
    if (entry.displaced) return;
    if (entry.waiting) {
      waiting_.erase(entry.in_queue);
      entry.waiting = false;
    }
    --in_use_;
    if (in_use_ == 0 && crowd_) {
      crowd_ = false;
      release_memory = true;
    }
  }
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
