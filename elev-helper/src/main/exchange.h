// One exchange on a connection, as the pipe server follows it.
#pragma once

#include <chrono>
#include <cstddef>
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
  taken_back,         // the server gave its place to another, or took it at a stop
};

// The server's side of the exchanges it runs; each call on the connection's
// executor unless said otherwise.
class ExchangeWatch {
 public:
  virtual ~ExchangeWatch() = default;
  // `bytes` of its request arrived, or its reader took them of its answer.
  virtual void progress(Connection& c, std::size_t bytes) = 0;
  // The exchange moves on to `stage`: its whole request has arrived
  // (serving), or its answer waits for its reader (answering, or
  // answering_work for a verb that ran). False when the server has taken its
  // place back first: the exchange then ends without writing anything more.
  virtual bool enter(Connection& c, Stage stage) = 0;
  // On a verb thread, as an admitted verb is about to start: true once the
  // server is stopping, and the verb's refusal is the answer instead.
  virtual bool stopping() const = 0;
  // The exchange has ended, as `end` says: told once, before its stream
  // closes.
  virtual void ended(Connection& c, ExchangeEnd end) = 0;
};

struct ExchangeLimits {
  std::chrono::milliseconds request_deadline;  // from the connection's place on
  std::chrono::milliseconds answer_deadline;   // for writing the answer
};

asio::awaitable<void> run_exchange(std::shared_ptr<Connection> c, std::shared_ptr<const RequestHandler> handler,
                                   ExchangeLimits limits, WorkerExecutor verbs, std::shared_ptr<ExchangeWatch> watch);

}  // namespace elev
