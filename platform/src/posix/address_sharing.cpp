#include <linux/filter.h>
#include <sys/socket.h>

#include <cerrno>

#include "shared/address_sharing.h"

namespace platform::detail {

void forbid_address_sharing(asio::ip::tcp::acceptor&, std::error_code&) {}

std::size_t listener_group_size(std::size_t executors) { return executors; }

// The kernel checks that every socket of the group has this option and the
// same effective user, so the port stays closed to other users.
void join_listener_group(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  int on = 1;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    ec = std::error_code(errno, std::system_category());
  }
}

// A connection goes to the member numbered after the processor that took it
// in: a lone caller keeps reaching the same, recently running thread instead
// of waking an idle one at random, and many callers on many processors still
// spread over all. Without the filter (an older kernel) the kernel spreads
// connections by their addresses, which serves all the same.
void steer_listener_group(asio::ip::tcp::acceptor& member, std::size_t size) {
  sock_filter code[] = {
      {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_CPU)},
      {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(size)},
      {BPF_RET | BPF_A, 0, 0, 0},
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  setsockopt(member.native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program);
}

}  // namespace platform::detail
