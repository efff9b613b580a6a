// The helper's named-pipe server: one framed request in, one framed answer
// out, per connection. Frames are a 4-byte little-endian length and the body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "common/error.h"
#include "elev-helper/limits.h"
#include "elevation-protocol/signing.h"
#include "platform/pipe.h"

namespace elev {

inline constexpr std::string_view kElevPipeName = R"(\\.\pipe\kx-agent-elev)";
// Full access for LocalSystem and Administrators. Authenticated Users get read
// and write (0x12019b: generic write without FILE_CREATE_PIPE_INSTANCE), so a
// logged-on user can be a client but cannot add instances of their own and
// intercept other clients' requests.
inline constexpr std::string_view kElevPipeSddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;AU)";
// The pipe is open to every local user: no client may hold the server's files
// or memory without end. One deadline covers the reading of a whole request
// frame from the moment the connection has its place, another the writing of
// its answer. At most kMaxConnections have a place at once, fewer when the
// process may open fewer files (common/places.h). A newcomer that finds none
// free takes the place of the connection gone longest without progress (no
// byte of its request arrived, or of its answer taken), once that one has
// gone the stall grace without; a request being served keeps its place, and
// so does a verb's answer until its deadline. Running out of descriptors
// displaces as a full table does, and a displaced connection's descriptor is
// free before the next client is accepted. Places are shared among the
// clients' accounts: a caller of an account holding fewer than its share is
// seated at once in place of the heaviest account's connection (or waits
// while every other place is being served), and the excess of an account at
// its share that nothing can displace is closed at once, so that no caller
// waits in the accept queue behind a crowd. The figures are in
// elev-helper/limits.h.

// A handler's answer to one request body: the reply body (compact JSON), or
// the verb that produces it. A handler runs on the thread that serves the
// connection's I/O and must not block there; a verb, which may block while
// it runs (system programs, waits), is handed to the verb threads.
struct Answer {
  Answer(std::string reply_body) : reply(std::move(reply_body)) {}  // NOLINT: a reply is an answer
  // `unstarted`: the reply when the server stops before the verb has started;
  // the verb then never runs.
  static Answer run(std::function<std::string()> verb, std::string unstarted) {
    Answer a{std::move(unstarted)};
    a.verb = std::move(verb);
    return a;
  }

  std::string reply;
  std::function<std::string()> verb;  // when set, the reply is what it returns
};

// Answers one request body; called for several connections at once.
using RequestHandler = std::function<Answer(std::string_view body)>;

// Called once per server start with the decoded key, before the pipe exists;
// the handler it returns, and the state it holds (the replay guard), serves
// every connection of that start.
using HandlerFactory = std::function<RequestHandler(std::shared_ptr<const elevation::VerificationKey> key)>;

using WorkerExecutor = asio::io_context::executor_type;

struct PipeServerConfig {
  HandlerFactory make_handler;
  // One listener of the pipe on each; a client is served on the one that
  // accepted it, from its first byte to the close. Each should be driven by
  // one thread of its own.
  std::vector<WorkerExecutor> serving;
  WorkerExecutor verbs;  // where verbs run, at most one per thread of it
  std::string pipe_name = std::string(kElevPipeName);
  std::chrono::milliseconds request_deadline = REQUEST_DEADLINE;
  std::size_t max_connections = kMaxConnections;
  std::chrono::milliseconds answer_deadline = ANSWER_DEADLINE;
};

// Decodes and checks `key_hex`, then accepts clients until it is cancelled
// or accepting fails for good; a shortage of files, handles or memory, or a
// client gone before its accept completed, is logged once per burst and
// retried after ACCEPT_RETRY_PAUSE. Runs on the runtime's I/O context, which
// only starts and stops the listeners; writes "kx-elev-helper listening on
// {pipe}" to standard error once the pipe exists.
//
// When it ends, it accepts nothing more (every listener is closed) and
// finishes in order before it returns: connections still waiting for their
// request are closed; verbs that are running finish and their answers are
// written (under the answer deadline); an admitted verb that has not started
// gets its handler's refusal instead. What was answered and refused then is
// logged in one line.
asio::awaitable<common::Error> serve_elevation_pipe(std::string key_hex, PipeServerConfig config);

// One exchange on a connected client, run on the stream's own executor; the
// request frame must have arrived within `deadline` of the call, and the
// answer must have been written within ANSWER_DEADLINE. A verb runs on
// `verbs`. Failures are logged on standard error as "elev request failed:
// {}", followed by " (the verb ran)" when only the answer of a verb that ran
// failed. Calls `on_end` once the exchange is done, then closes the stream:
// a client that has seen its connection end can count on it being over.
asio::awaitable<void> handle_pipe_connection(platform::PipeStream stream, std::shared_ptr<const RequestHandler> handler,
                                             std::chrono::milliseconds deadline, WorkerExecutor verbs,
                                             std::function<void()> on_end = {});

}  // namespace elev
