// What each server's own table of connections does with the word of the
// shared table (places.h), the same for both: the owner of a place taken
// back is marked before it is handed out to be closed, and the word to give
// memory back goes to the server, or, where the server hears none, straight
// back to the table as done.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/places.h"

namespace common::places {

// The owner of a place the table took back (displaced, or still reading at
// a stop), marked before it is handed out: its connection reads the mark on
// its own thread. `Owner` is the record the place's `owner` points to, with
// an atomic `taken_back`.
template <class Owner>
std::shared_ptr<Owner> mark_taken_back(std::shared_ptr<void> owner) {
  auto marked = std::static_pointer_cast<Owner>(std::move(owner));
  if (marked) marked->taken_back = true;
  return marked;
}

// Where the table's word to give memory back goes. The word comes on
// whatever thread a connection is seated, displaced or leaves on, which may
// be before the server has said where it goes: that is kept under a lock of
// its own, never held while the server acts.
class GiveBackWord {
 public:
  // The server gives memory back when called, then calls
  // PlaceTable::memory_given_back.
  void send_to(std::function<void()> give_back) {
    std::lock_guard lock(mu_);
    give_back_ = std::move(give_back);
  }
  // The table told it (`told`): the server hears it, or, with none to hear,
  // the table is told at once that memory was given back.
  void pass_on(bool told, PlaceTable& table) {
    if (!told) return;
    std::function<void()> give_back;
    {
      std::lock_guard lock(mu_);
      give_back = give_back_;
    }
    if (give_back) {
      give_back();
    } else {
      table.memory_given_back();
    }
  }

 private:
  std::mutex mu_;
  std::function<void()> give_back_;
};

}  // namespace common::places
