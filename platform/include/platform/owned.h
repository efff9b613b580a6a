// The one owner of a system object that a plain value names (a descriptor,
// a handle, a window): move-only, it closes the object once, when it ends or
// is given another. `Close` is a stateless type whose call closes a value
// other than `None`; its call is defined by each implementation, where the
// system's headers are, so the public header that holds an owner names none.
#pragma once

#include <utility>

namespace platform {

template <class T, T None, class Close>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, None)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      close();
      value_ = std::exchange(other.value_, None);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { close(); }

  // The value; this still owns what it names.
  T get() const { return value_; }
  bool valid() const { return value_ != None; }

 private:
  void close() {
    if (value_ != None) Close{}(value_);
  }

  T value_ = None;
};

}  // namespace platform
