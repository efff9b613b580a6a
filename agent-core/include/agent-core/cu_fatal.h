// The failures that end a computer-use operation abnormally instead of as a
// failed CuResult.
//
// execute_cu_op answers every refusal and every failure of an operation with
// a CuResult. Only these leave it as an exception, always of type
// CuFatalError, whose what() is the failure's text:
//   - the input thread cannot be started ("failed to start input thread"),
//     no longer takes jobs ("input thread stopped") or dropped a reply
//     ("input thread dropped result"), or an input routine raised a failure
//     that reached the executor;
//   - the system's random source cannot seed the fence's nonce generator.
// Any other exception raised inside an operation is turned into a
// CuFatalError with the same text at the executor's boundary, so a caller
// needs to know this type only.
//
// The bridge's hand-off catches it and answers the operation with
// "bridge task join error: task {id} panicked with message {quoted what()}"
// ("task {id} panicked" when what() is empty), the form of a task that died.
#pragma once

#include <stdexcept>
#include <string>

namespace agent_core {

class CuFatalError : public std::runtime_error {
 public:
  explicit CuFatalError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace agent_core
