// The completion token of the pipe's coroutines: a failed wait yields its
// error code instead of throwing, so a closed client is a value to look at.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace elev {

inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace elev
