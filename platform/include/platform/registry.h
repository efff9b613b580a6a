// Keys and values under HKEY_LOCAL_MACHINE, in the 64-bit view.
//
// Every call answers with the Win32 error code the registry returned (0 on
// success), because callers quote those numbers in their own texts. Texts are
// UTF-8 here and UTF-16 at the system boundary; a key path uses "\" between
// its components and every other character, "/" included, belongs to a name.
// Key and value names compare without regard to letter case.
//
// The POSIX stand-in keeps the hive in one file under
// <machine_dir>/registry/ and takes an exclusive lock on a companion lock file
// for every call, so several processes may use it at once; each change is
// written to a new file, flushed and renamed into place, so a crash leaves
// either the old or the new hive. It folds letter case for ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic letters, one UTF-16 unit at a time
// (the system folds all of Unicode). The first-level keys HARDWARE, SAM,
// SECURITY, SOFTWARE and SYSTEM always exist and no other can be created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

// Value types, as the registry numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// The Win32 error codes the registry calls answer with most often.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;     // no such key or value
inline constexpr std::uint32_t kErrorAccessDenied = 5;     // handle lacks the right, or protected place
inline constexpr std::uint32_t kErrorInvalidHandle = 6;    // the key is not open
inline constexpr std::uint32_t kErrorInvalidParameter = 87; // NUL inside a name, data over 4 GiB
inline constexpr std::uint32_t kErrorBadPathname = 161;    // empty component inside a key path
inline constexpr std::uint32_t kErrorMoreData = 234;       // the value outgrew the buffer
inline constexpr std::uint32_t kErrorBadDb = 1009;         // stand-in: hive file unreadable
inline constexpr std::uint32_t kErrorRegistryIoFailed = 1016; // stand-in: hive file not writable
inline constexpr std::uint32_t kErrorKeyDeleted = 1018;    // the open key no longer exists

// Rights asked for when a key is opened: KEY_READ, KEY_SET_VALUE, or both.
enum class RegAccess { Read, SetValue, ReadSetValue };

// An open key; closed when destroyed. Move-only.
class RegKey {
 public:
  struct State;  // defined by each implementation
  RegKey();
  explicit RegKey(std::unique_ptr<State> state);
  RegKey(RegKey&&) noexcept;
  RegKey& operator=(RegKey&&) noexcept;
  ~RegKey();

  bool is_open() const { return state_ != nullptr; }
  State* state() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

// A registry answer: `code` 0 and `value`, or the error code.
template <typename T>
struct RegResult {
  std::uint32_t code = kErrorSuccess;
  T value{};
  bool ok() const { return code == kErrorSuccess; }
};

struct RegValueInfo {
  std::uint32_t type = kRegNone;
  std::uint32_t size = 0;  // bytes of data
};

struct RegValueData {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> bytes;
};

// RegOpenKeyExW: opens an existing key (an empty path opens HKLM itself).
RegResult<RegKey> reg_open_key(std::string_view subkey, RegAccess access);

// RegCreateKeyExW: opens the key, creating it and every missing key on its
// path; non-volatile, default security.
RegResult<RegKey> reg_create_key(std::string_view subkey, RegAccess access);

// RegQueryValueExW without a buffer: the value's type and data size. An empty
// name is the key's default value.
RegResult<RegValueInfo> reg_query_value_info(const RegKey& key, std::string_view name);

// RegQueryValueExW with a buffer of `capacity` bytes: the type and the data
// cut to the size the call reported; kErrorMoreData when the data is larger.
RegResult<RegValueData> reg_query_value_data(const RegKey& key, std::string_view name,
                                             std::uint32_t capacity);

// RegSetValueExW: stores the type and the bytes unchanged.
std::uint32_t reg_set_value(const RegKey& key, std::string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> data);

// RegDeleteValueW.
std::uint32_t reg_delete_value(const RegKey& key, std::string_view name);

// ---------------------------------------------------------------------------
// Test-only controls. Production code never calls these. Apart from the
// sandbox, they act on the POSIX stand-in; on Windows they do nothing and
// report failure.
namespace reg_testing {

// Gives this process a registry of its own until `leave_sandbox`, so tests
// running at once neither see nor disturb each other's keys. The stand-in
// keeps its hive in `dir`. On Windows, HKEY_LOCAL_MACHINE of this process is
// mapped onto a fresh key under HKEY_CURRENT_USER\Software holding the five
// first-level keys, and `dir` is not used; that key lets everyone read it and
// nothing more, and the mapped handle may only read, so like the machine's
// own root it takes no new first-level key and no value. Leaving deletes the
// key with everything in it. One sandbox at a time; other processes keep the
// machine's registry.
common::Status enter_sandbox(const std::filesystem::path& dir);
void leave_sandbox();

// Points this process's stand-in at another folder for its hive (empty path:
// back to <machine_dir>/registry). Lets a test work on a hive of its own;
// other processes are not affected.
void set_registry_dir(const std::filesystem::path& dir);
std::filesystem::path registry_dir();

enum class Call { Open, Create, QueryInfo, QueryData, SetValue, DeleteValue };

enum class FaultAction {
  Fail,          // the call fails with `code` and has no effect
  SetBefore,     // the value is replaced by `type`/`data` just before the call
  SetAfter,      // ... just after the call succeeded
  DeleteBefore,  // the value is removed just before the call
  DeleteAfter,   // ... just after the call succeeded
  Crash,         // set/delete only: the process dies after writing the new
                 // hive file and before putting it in place
};

// One planned fault. It fires on the `nth` call of kind `call` that addresses
// `key` (compared like key paths) and, for value calls and when given, the
// value `name`, made by any process using the same hive; it is consumed when
// it fires. A Fail with code 0 only counts the call. Set/Delete
// actions change the value named by `name`, or by the call when no name is
// given. Faults live in the file "test-faults.jsonl" beside the hive, one JSON
// object a line.
struct Fault {
  Call call = Call::Open;
  std::string key;
  std::optional<std::string> name;
  unsigned nth = 1;
  FaultAction action = FaultAction::Fail;
  std::uint32_t code = 0;            // Fail
  std::uint32_t type = kRegNone;     // SetBefore, SetAfter
  std::vector<std::uint8_t> data;    // SetBefore, SetAfter
};

common::Status inject_fault(const Fault& fault);
// Removes every planned fault; returns how many had not fired.
common::Result<std::size_t> clear_faults();

}  // namespace reg_testing

}  // namespace platform
