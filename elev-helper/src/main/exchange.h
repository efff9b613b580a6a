// One exchange on a connection, as the pipe server follows it.
#pragma once

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "elev-helper/pipe_server.h"
#include "main/connection_table.h"

namespace elev {

// How an exchange ended.
enum class ExchangeEnd {
  answered,           // the whole answer was written
  refused_unstarted,  // the verb's refusal was written: the server stopped first
  failed,             // logged
  taken_back,         // the server took its place before the request was whole
};

// The server's side of the exchanges it runs.
class ExchangeWatch {
 public:
  virtual ~ExchangeWatch() = default;
  // On the connection's executor, once its whole request has arrived; false
  // when the server has taken its place back first (the exchange then ends
  // without an answer).
  virtual bool request_complete(Connection& c) = 0;
  // On the connection's executor: its answer was not taken at once (on
  // Windows no write is: each goes through an overlapped write), so from now
  // on it may be waiting for its reader.
  virtual void answer_waits(Connection& c) = 0;
  // On a verb thread, as an admitted verb is about to start: true once the
  // server is stopping, and the verb's refusal is the answer instead.
  virtual bool stopping() const = 0;
  // The exchange is over, once, before its stream closes.
  virtual void over(Connection& c, ExchangeEnd end) = 0;
};

struct ExchangeLimits {
  std::chrono::milliseconds request_deadline;  // from the connection's place on
  std::chrono::milliseconds answer_deadline;   // for writing the answer
};

asio::awaitable<void> run_exchange(std::shared_ptr<Connection> c, std::shared_ptr<const RequestHandler> handler,
                                   ExchangeLimits limits, WorkerExecutor verbs, std::shared_ptr<ExchangeWatch> watch);

}  // namespace elev
