#include <sodium.h>

#include <cstring>

#include "elev-helper/gate.h"
#include "platform/random.h"

namespace elev {

ReplayGuard::ReplayGuard(std::size_t max_entries) : max_entries_(max_entries), seen_(0, KeyedHash{}) {
  // A keyed hash with a fresh key per guard keeps a sender from choosing
  // op_ids that collide in the set.
  KeyedHash h{};
  platform::random_bytes(h.key);
  seen_ = std::unordered_set<std::string, KeyedHash>(0, h);
}

std::size_t ReplayGuard::KeyedHash::operator()(const std::string& s) const {
  static_assert(crypto_shorthash_KEYBYTES == sizeof(key));
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(s.data()), s.size(), key);
  std::size_t v = 0;
  std::memcpy(&v, out, sizeof v < sizeof out ? sizeof v : sizeof out);
  return v;
}

bool ReplayGuard::admit(std::string_view op_id) {
  std::lock_guard lock(mutex_);
  std::string id(op_id);
  if (seen_.count(id) != 0) return false;
  seen_.insert(id);
  order_.push_back(std::move(id));
  while (order_.size() > max_entries_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace elev
