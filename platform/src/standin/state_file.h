// The stand-ins' state files: read whole, replaced whole through a fresh
// file renamed into place (so a crash leaves the old or the new file), and an
// exclusive flock on a companion lock file that serializes the visits of all
// processes (the kernel drops the lock of a process that dies).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform::standin {

enum class ReadState { Ok, Missing, Failed };
ReadState read_state_file(const std::filesystem::path& path, std::string& out);

bool write_all(int fd, std::string_view text);
// fsync and close; false when either fails (or fd < 0).
bool sync_and_close(int fd);

// Writes `text` to "<path>.new" and renames it over `path`. Durable: the
// file and then its folder are flushed. `before_rename` runs between the
// write and the rename (tests crash there).
bool replace_state_file(const std::filesystem::path& path, std::string_view text, bool durable,
                        const std::function<void()>& before_rename = {});
// Appends `text` (one write of the whole text).
bool append_state_file(const std::filesystem::path& path, std::string_view text);

class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& lock_file);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

}  // namespace platform::standin
