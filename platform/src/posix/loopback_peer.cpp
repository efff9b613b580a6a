#include "platform/loopback_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

using common::places::Account;
using common::places::kOneAccount;

// A thread's channel to the socket-diagnostics service, kept open for the
// thread's life: a lookup then costs one request and one answer.
class DiagChannel {
 public:
  DiagChannel() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~DiagChannel() {
    if (fd_ >= 0) ::close(fd_);
  }
  DiagChannel(const DiagChannel&) = delete;
  DiagChannel& operator=(const DiagChannel&) = delete;
  int fd() const { return fd_; }
  // A channel left with an unread answer (a failed read) is opened again.
  void reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  }

 private:
  int fd_;
};

// The peer's socket, named as the system names it: its own address first.
bool fill_id(inet_diag_sockid& id, const asio::ip::tcp::endpoint& peer, const asio::ip::tcp::endpoint& local) {
  if (peer.address().is_v4() != local.address().is_v4()) return false;
  id.idiag_sport = htons(peer.port());
  id.idiag_dport = htons(local.port());
  if (peer.address().is_v4()) {
    const auto src = peer.address().to_v4().to_bytes();
    const auto dst = local.address().to_v4().to_bytes();
    std::memcpy(id.idiag_src, src.data(), src.size());
    std::memcpy(id.idiag_dst, dst.data(), dst.size());
  } else {
    const auto src = peer.address().to_v6().to_bytes();
    const auto dst = local.address().to_v6().to_bytes();
    std::memcpy(id.idiag_src, src.data(), src.size());
    std::memcpy(id.idiag_dst, dst.data(), dst.size());
  }
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return true;
}

}  // namespace

Account loopback_peer_account(const asio::ip::tcp::endpoint& peer, const asio::ip::tcp::endpoint& local) {
  if (peer.port() == 0 || local.port() == 0) return kOneAccount;

  struct {
    nlmsghdr head;
    inet_diag_req_v2 body;
  } request{};
  request.head.nlmsg_len = sizeof(request);
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = static_cast<__u8>(peer.address().is_v4() ? AF_INET : AF_INET6);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  if (!fill_id(request.body.id, peer, local)) return kOneAccount;

  thread_local DiagChannel channel;
  if (channel.fd() < 0) return kOneAccount;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(channel.fd(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
      static_cast<ssize_t>(sizeof(request))) {
    return kOneAccount;
  }
  // One answer: the socket's record, or an error (it has gone).
  alignas(nlmsghdr) unsigned char answer[1024];
  ssize_t n;
  do {
    n = ::recv(channel.fd(), answer, sizeof(answer), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    channel.reopen();
    return kOneAccount;
  }
  const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(head, static_cast<unsigned>(n)) || head->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return kOneAccount;
  }
  const auto* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  // Every user id maps to a key of its own, none of them the unknown one.
  return static_cast<Account>(record->idiag_uid) + 1;
}

}  // namespace platform
