// Stand-in for machine-scope data protection: blobs only this machine's key opens.
// Sealed blob: "KXD1", the 24-byte nonce, then the ciphertext with its
// 16-byte tag. The machine key is read for every call, so it never stays in
// memory longer than one seal or open.
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "common/hex.h"
#include "platform/paths.h"
#include "platform/protected_dir.h"
#include "platform/random.h"
#include "posix/fd.h"
#include "shared/last_line.h"
#include "standin/dir_override.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using posix::errno_text;
using posix::Fd;

constexpr const char* kKeyFile = "machine.key";
constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'X', 'D', '1'};
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kHeaderBytes = kMagic.size() + kNonceBytes;

standin::DirOverride key_dir_override;

// Wiped when it goes out of scope.
struct MachineKey {
  std::array<std::uint8_t, kKeyBytes> bytes{};
  MachineKey() = default;
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;
  MachineKey(MachineKey&& o) noexcept : bytes(o.bytes) { sodium_memzero(o.bytes.data(), o.bytes.size()); }
  ~MachineKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      detail::abort_with_line("the cryptographic library could not start");
    }
    return true;
  }();
  (void)ready;
}

common::Error sys_error(int err) { return common::make_error(errno_text(err)); }

// A blob that is not ours, was altered or belongs to other entropy or another
// key: the same answer for all, as the system gives.
common::Error bad_blob() { return sys_error(EBADMSG); }

common::Error key_refused(const fs::path& path, const char* why) {
  return common::make_error(path.string() + " " + why + "; refusing to use it");
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

common::Result<MachineKey> read_checked_key(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sys_error(errno);
  if (!S_ISREG(st.st_mode)) return key_refused(path, "is not a regular file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return key_refused(path, "belongs to another account");
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return key_refused(path, "may be used by other accounts");
  if (st.st_size != static_cast<off_t>(kKeyBytes)) return key_refused(path, "is damaged");
  MachineKey key;
  std::size_t done = 0;
  while (done < key.bytes.size()) {
    auto n = posix::read_fd(fd, std::span(key.bytes).subspan(done));
    if (!n.ok()) return std::move(n).error();
    if (*n == 0) return key_refused(path, "is damaged");
    done += *n;
  }
  return key;
}

// Writes a fresh key under a private name and links it into place: link()
// never replaces an existing file, so when two processes start at once the
// first key to land is the one both use.
common::Status create_key(int dirfd) {
  std::array<std::uint8_t, 8> tag{};
  random_bytes(tag);
  const std::string tmp = std::string(kKeyFile) + "." + common::hex_encode(tag) + ".new";
  Fd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return sys_error(errno);
  MachineKey key;
  random_bytes(key.bytes);
  int err = 0;
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), key.bytes) || ::fsync(fd.get()) != 0) {
    err = errno != 0 ? errno : EIO;
  } else if (::linkat(dirfd, tmp.c_str(), dirfd, kKeyFile, 0) != 0 && errno != EEXIST) {
    err = errno;
  }
  fd.reset();
  (void)::unlinkat(dirfd, tmp.c_str(), 0);
  if (err != 0) return sys_error(err);
  (void)::fsync(dirfd);
  return common::ok_status();
}

common::Result<MachineKey> machine_key() {
  const fs::path dir = dpapi_testing::key_dir();
  const fs::path path = dir / kKeyFile;
  if (auto s = ensure_protected_dir(dir); !s.ok()) return std::move(s).error();
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dirfd.get() < 0) return sys_error(errno);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::openat(dirfd.get(), kKeyFile, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() >= 0) return read_checked_key(fd.get(), path);
    if (errno == ELOOP) return key_refused(path, "is a link");
    if (errno != ENOENT) return sys_error(errno);
    if (auto s = create_key(dirfd.get()); !s.ok()) return std::move(s).error();
  }
  return sys_error(ENOENT);
}

}  // namespace

common::Result<std::vector<std::uint8_t>> protect_machine_data(std::span<const std::uint8_t> plain,
                                                               std::span<const std::uint8_t> entropy) {
  ensure_sodium();
  if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kHeaderBytes) return sys_error(EINVAL);
  auto key = machine_key();
  if (!key.ok()) return std::move(key).error();
  std::vector<std::uint8_t> sealed(kHeaderBytes + plain.size() + kTagBytes);
  std::copy(kMagic.begin(), kMagic.end(), sealed.begin());
  std::uint8_t* nonce = sealed.data() + kMagic.size();
  random_bytes(std::span(nonce, kNonceBytes));
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kHeaderBytes, &written, plain.data(), plain.size(),
                                             entropy.data(), entropy.size(), nullptr, nonce, key->bytes.data());
  sealed.resize(kHeaderBytes + static_cast<std::size_t>(written));
  return sealed;
}

common::Result<std::vector<std::uint8_t>> unprotect_machine_data(std::span<const std::uint8_t> sealed,
                                                                 std::span<const std::uint8_t> entropy) {
  ensure_sodium();
  if (sealed.size() < kHeaderBytes + kTagBytes || !std::equal(kMagic.begin(), kMagic.end(), sealed.begin())) {
    return bad_blob();
  }
  auto key = machine_key();
  if (!key.ok()) return std::move(key).error();
  const std::uint8_t* nonce = sealed.data() + kMagic.size();
  std::span<const std::uint8_t> body = sealed.subspan(kHeaderBytes);
  std::vector<std::uint8_t> plain(body.size() - kTagBytes);
  unsigned long long got = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &got, nullptr, body.data(), body.size(), entropy.data(),
                                                 entropy.size(), nonce, key->bytes.data()) != 0) {
    return bad_blob();
  }
  plain.resize(static_cast<std::size_t>(got));
  return plain;
}

namespace dpapi_testing {

void set_key_dir(const fs::path& dir) { key_dir_override.set(dir); }
fs::path key_dir() { return key_dir_override.get_or(machine_dir() / "dpapi"); }

}  // namespace dpapi_testing

}  // namespace platform
