// Files of a protected folder held open: what may be held, and what is read
// through a held file once its name has been given to another file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// The folders checked are those the path leads through once its links are
// followed, and the folders that hold each link: a link that an
// administrator made is no way around another account's folder.
TEST(HeldFile, LinksOnTheWayAreFollowedAndTheirHoldersChecked) {
  struct Case {
    const char* what;
    bool to_strangers;       // the link's target is held by a folder another account owns
    bool link_of_stranger;   // the link itself belongs to another account
    bool link_in_open_folder;  // the link lies in a folder others may write (no sticky bit)
    const char* refused;     // which path the refusal names: "target holder", "link", "link holder" or ""
  } cases[] = {
      {"a trusted link to a trusted folder", false, false, false, ""},
      {"a trusted link into another account's folder", true, false, false, "target holder"},
      {"another account's link to a trusted folder", false, true, false, "link"},
      {"a trusted link in a folder others may write", false, false, true, "link holder"},
  };
  for (const Case& c : cases) {
    TempDir top;
    const fs::path real_holder = top.path() / "real" / "program";
    fs::create_directories(real_holder);
    if (c.to_strangers) {
      ASSERT_EQ(::chown(real_holder.parent_path().c_str(), 65534, 65534), 0);
    }
    const fs::path link_holder = top.path() / "links";
    fs::create_directories(link_holder);
    if (c.link_in_open_folder) fs::permissions(link_holder, fs::perms::all);
    const fs::path link = link_holder / "program";
    fs::create_directory_symlink(real_holder, link);
    if (c.link_of_stranger) {
      ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    }

    common::Status made = platform::ensure_protected_dir(link / "staging");
    const std::string what(c.refused);
    if (what.empty()) {
      EXPECT_TRUE(made.ok()) << c.what << ": " << made.error().text;
      EXPECT_TRUE(fs::is_directory(real_holder / "staging")) << c.what;
      continue;
    }
    ASSERT_FALSE(made.ok()) << c.what;
    const fs::path named = what == "target holder" ? real_holder.parent_path() : what == "link" ? link : link_holder;
    EXPECT_EQ(made.error().text, named.string() + " may be changed by other accounts; refusing to use it") << c.what;
    EXPECT_FALSE(fs::exists(real_holder / "staging")) << c.what << ": made all the same";
    EXPECT_EQ(platform::check_protected_holders(link / "staging").error().text, made.error().text) << c.what;
  }
}

// A name that another account took first in a folder where every account
// may create entries is taken back: what stood there is moved aside, never
// followed, and a protected folder is made in its place.
TEST(HeldFile, AProtectedFolderTakesItsNameBackFromWhatAnotherAccountPutThere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    bool link;
  } cases[] = {
      {"another account's folder", [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       }, false},
      {"another account's file", [](const fs::path& at, const fs::path&) {
         std::ofstream(at) << "x";
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       }, false},
      {"a link to a folder elsewhere", [](const fs::path& at, const fs::path& outside) {
         fs::create_directory_symlink(outside, at);
         ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
       }, true},
      {"a folder others may write", [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms::all);
       }, false},
  };
  for (const Case& c : cases) {
    TempDir top;
    const fs::path holder = top.path() / "ProgramData";
    fs::create_directories(holder);
    fs::permissions(holder, fs::perms(01777));
    const fs::path outside = top.path() / "outside";
    fs::create_directories(outside);
    const fs::path dir = holder / "The Folder";
    c.plant(dir, outside);

    auto moved = platform::reclaim_protected_dir(dir);
    ASSERT_TRUE(moved.ok()) << c.what << ": " << moved.error().text;
    ASSERT_TRUE(moved->has_value()) << c.what;
    const std::string aside = (*moved)->filename().string();
    EXPECT_EQ((*moved)->parent_path(), holder) << c.what;
    EXPECT_EQ(aside.rfind("The Folder.moved-", 0), 0u) << aside;
    EXPECT_EQ(aside.size(), std::string("The Folder.moved-").size() + 16) << aside;
    EXPECT_EQ(fs::is_symlink(**moved), c.link) << c.what << ": moved as itself";
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
    EXPECT_TRUE(fs::is_empty(outside)) << c.what << ": nothing made through the link";

    auto again = platform::reclaim_protected_dir(dir);
    ASSERT_TRUE(again.ok()) << c.what;
    EXPECT_FALSE(again->has_value()) << c.what << ": a protected folder stays";
  }
  // A holder that fails still refuses, and nothing there is moved.
  TempDir top;
  const fs::path holder = top.path() / "ProgramData";
  fs::create_directories(holder / "The Folder");
  fs::permissions(holder, fs::perms::all);
  auto refused = platform::reclaim_protected_dir(holder / "The Folder");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, holder.string() + " may be changed by other accounts; refusing to use it");
  EXPECT_EQ(std::distance(fs::directory_iterator(holder), fs::directory_iterator()), 1);
}

}  // namespace
#endif
