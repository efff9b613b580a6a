// Files of a protected folder held open: what may be held, and what is read
// through a held file once its name has been given to another file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "platform/protected_dir.h"

namespace {

namespace fs = std::filesystem;
using kx_job_test::TempDir;

std::string read_through(const platform::HeldFile& file, std::size_t block) {
  std::string out;
  std::vector<std::uint8_t> buf(block);
  for (;;) {
    auto n = file.read_at(out.size(), buf);
    if (!n.ok() || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

TEST(HeldFile, ReadsTheBytesItWasOpenedOnWhateverBecomesOfTheirName) {
  TempDir top;
  const fs::path dir = top.path() / "staging";
  ASSERT_TRUE(platform::ensure_protected_dir(dir).ok());
  std::ofstream(dir / "setup.exe") << "the verified bytes";
  auto held = platform::open_file_in_protected_dir(dir, "setup.exe");
  ASSERT_TRUE(held.ok()) << held.error().text;
  std::ofstream(top.path() / "other") << "someone else's bytes, longer";
  fs::rename(top.path() / "other", dir / "setup.exe");
  EXPECT_EQ(*held->size(), 18u);
  EXPECT_EQ(read_through(*held, 5), "the verified bytes");  // from each offset, in blocks
  fs::remove(dir / "setup.exe");
  EXPECT_EQ(read_through(*held, 64), "the verified bytes");
}

// As a folder of its own is checked, so are the folder again and the entry
// held in it; nothing refused is changed.
TEST(HeldFile, WhatOthersCouldChangeOrThatIsNoPlainFileIsRefused) {
  TempDir top;
  const fs::path dir = top.path() / "staging";
  const fs::path entry = dir / "setup.exe";
  const fs::path outside = top.path() / "outside";
  auto plain = [&] { std::ofstream(entry) << "bytes"; };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string refusal;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(outside, entry); },
       entry.string() + " is a link or reparse point; refusing to use it"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
       entry.string() + " is not a regular file; refusing to use it"},
      {"another account's file", [&] { plain(); ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0); },
       entry.string() + " may be changed by other accounts; refusing to use it"},
      {"a file others may write", [&] { plain(); fs::permissions(entry, fs::perms::all); },
       entry.string() + " may be changed by other accounts; refusing to use it"},
      {"a file with a second name", [&] { plain(); fs::create_hard_link(entry, top.path() / "second name"); },
       entry.string() + " has other names through which it may be changed; refusing to use it"},
      {"a folder another account owns", [&] { plain(); ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); },
       dir.string() + " may be changed by other accounts; refusing to use it"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(top.path() / "second name", ec);
    ASSERT_TRUE(platform::ensure_protected_dir(dir).ok());
    std::ofstream(outside) << "outside";
    c.arrange();
    auto held = platform::open_file_in_protected_dir(dir, "setup.exe");
    ASSERT_FALSE(held.ok()) << c.what;
    EXPECT_EQ(held.error().text, c.refusal) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry))) << c.what << ": left in place";
  }
  EXPECT_EQ(platform::open_file_in_protected_dir(dir, "../outside").error().text, "not a file name: ../outside");
}

// Whoever may change a folder that holds the protected one may rename it away
// and put a link in its place after it was checked: such a holder is refused,
// unless the sticky bit keeps others from the entries they do not own.
TEST(HeldFile, AFolderHeldWhereOthersMayRenameItIsRefused) {
  struct Case {
    const char* what;
    fs::perms holder, above;
    bool refused_at_holder, refused_above;
  } cases[] = {
      {"a holder others may write", fs::perms::all, fs::perms(0755), true, false},
      {"a holder others may write, with the sticky bit", fs::perms(01777), fs::perms(0755), false, false},
      {"a folder above others may write", fs::perms(0755), fs::perms::all, false, true},
      {"a holder of a trusted account's alone", fs::perms(0755), fs::perms(0755), false, false},
  };
  for (const Case& c : cases) {
    TempDir top;
    const fs::path above = top.path() / "above";
    const fs::path holder = above / "program";
    const fs::path dir = holder / "staging";
    fs::create_directories(holder);
    fs::permissions(holder, c.holder);
    fs::permissions(above, c.above);
    common::Status made = platform::ensure_protected_dir(dir);
    if (c.refused_at_holder || c.refused_above) {
      ASSERT_FALSE(made.ok()) << c.what;
      const fs::path named = c.refused_at_holder ? holder : above;
      EXPECT_EQ(made.error().text, named.string() + " may be changed by other accounts; refusing to use it") << c.what;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << c.what << ": made all the same";
    } else {
      EXPECT_TRUE(made.ok()) << c.what << ": " << made.error().text;
    }
  }
  TempDir top;
  const fs::path other = top.path() / "another account's";
  fs::create_directories(other);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::ensure_protected_dir(other / "staging").error().text,
            other.string() + " may be changed by other accounts; refusing to use it");
}

}  // namespace
#endif
