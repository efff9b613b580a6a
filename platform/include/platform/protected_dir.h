// Folders that only the service's own account and administrators may change,
// for files that a privileged program writes or deletes by path.
//
// Trusted accounts. Win32: LocalSystem, the Administrators group and the
// account this process runs as (LocalSystem for the service and the broker
// it starts). POSIX stand-in: the user this process runs as (and root).
//
// A folder or file is refused when it is a symbolic link, junction or other
// reparse point, when an account other than a trusted one owns it, or when its
// permissions let any other account change it (write, append, delete, change
// permissions or owner; POSIX: group or other write). The refusal comes
// before anything is created or deleted there, so a link planted in advance
// can never redirect the privileged program's writes.
//
// The folders that hold a protected folder, at any depth, are checked too:
// one that lets another account remove, rename or replace what it holds
// would let that account move the checked folder away and put a link in its
// place before a program that takes the folder's path uses it. POSIX: a
// holder another account owns or may write without the sticky bit. Win32:
// a holder whose owner is not trusted, or whose DACL grants another account
// FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_WRITE or
// GENERIC_ALL on the folder itself (inherit-only entries do not apply to
// it); the right to create entries threatens none that exist, so the root
// of a drive passes. TrustedInstaller counts as trusted there (it owns
// "Program Files"). The holders are the folders that hold the target once
// every link on the way is followed, and also each folder that holds such a
// link (whoever may change it may swap the link); a link on the way that
// another account owns is refused. POSIX checks the holders in every call
// below; Win32 in check_protected_holders only, which callers use where the
// holders matter (the broker's folder), since the folders above a test's
// temporary folder under Wine carry no real security.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"
#include "platform/owned.h"

namespace platform {

// Creates `dir` when it is missing, with access for the trusted accounts
// only (Win32: a protected DACL with full control for SYSTEM and
// Administrators, inherited by what is created inside; POSIX: mode 0700).
// Missing parents are created with the system's default security. An
// existing `dir` is accepted only when it passes the checks above. Failures
// of the system calls carry the system's error text.
common::Status ensure_protected_dir(const std::filesystem::path& dir);

// The folders that hold `dir`, checked as above; the refusal names the first
// that fails.
common::Status check_protected_holders(const std::filesystem::path& dir);

// ensure_protected_dir, taking the name back from whatever other entry
// stands at `dir` (another account's folder or file, a link or reparse
// point, a folder others may change): that entry is moved, never followed,
// to "<dir>.moved-<16 hex digits>" in the same holder, and the protected
// folder is made in its place. Holders that fail are still refused. Answers
// where the last entry moved went, if any was moved.
common::Result<std::optional<std::filesystem::path>> reclaim_protected_dir(const std::filesystem::path& dir);

// Deletes the entry `name` of `dir` (a folder accepted by
// ensure_protected_dir) when it exists. An entry that fails the checks above
// is refused and left in place. A deletion that the system does not carry
// out (the entry is in use, is a folder, ...) is not reported.
common::Status remove_file_in_protected_dir(const std::filesystem::path& dir, std::string_view name);

// A file of a protected folder held open for reading, so that what is read
// through it is what a process started from it runs
// (JobProcessStart::held_program). Win32: opened with share mode
// FILE_SHARE_READ only, so nobody may write, delete or rename it while it is
// held. POSIX stand-in, where no such share mode exists: the folder keeps
// other accounts out, and the descriptor names the file whatever later
// becomes of its name (only the file's owner may still write into it).
// Owns its handle; closes it when destroyed.
class HeldFile {
 public:
  HeldFile() = default;

  bool valid() const { return handle_.valid(); }
  common::Result<std::uint64_t> size() const;
  // Up to out.size() bytes from `offset`; 0 at the end of the file.
  common::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The descriptor or HANDLE; this still owns it.
  std::intptr_t native() const { return handle_.get(); }

 private:
  friend common::Result<HeldFile> open_file_in_protected_dir(const std::filesystem::path& dir,
                                                            std::string_view name);
  explicit HeldFile(std::intptr_t handle) : handle_(handle) {}
  struct Close {
    void operator()(std::intptr_t handle) const;
  };
  Owned<std::intptr_t, -1, Close> handle_;
};

// Opens the entry `name` of `dir` (checked again as ensure_protected_dir
// checks it) as a HeldFile. Refused as above, and when the entry is no
// regular file or has another name (a link elsewhere that may be changed
// through it). Failures of the system calls carry the system's error text.
common::Result<HeldFile> open_file_in_protected_dir(const std::filesystem::path& dir, std::string_view name);

}  // namespace platform
