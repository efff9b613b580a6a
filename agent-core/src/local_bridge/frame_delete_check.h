// Where GCC inlines an Asio coroutine frame's operator new (memory from
// aligned_alloc) into a coroutine that awaits it, it can report the frame's
// own operator delete as mismatched with that allocation: a known false
// positive of the compiler with Asio's awaitable frames. These bracket the
// coroutines it fires in, so the check stays on everywhere else.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define KX_FRAME_DELETE_CHECK_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmismatched-new-delete\"")
#define KX_FRAME_DELETE_CHECK_ON _Pragma("GCC diagnostic pop")
#else
#define KX_FRAME_DELETE_CHECK_OFF
#define KX_FRAME_DELETE_CHECK_ON
#endif
