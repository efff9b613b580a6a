// The installer broker as the helper starts it: the real program, a signed
// sim_app wizard served by a local HTTPS store, the real curl, icacls and
// PowerShell stand-ins, and a bridge client speaking raw HTTP.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <cstring>
#include <functional>

#include "agent-core/bridge_request.h"
#include "agent-core/bridge_server.h"
#include "broker_fixture.h"
#include "local_bridge/limits.h"
#include "account_tricklers.h"
#include "second_account.h"

// A sanitizer's runtime keeps freed memory and shadow memory of its own, so
// resident figures say nothing there. GCC names the sanitizers it builds
// with; clang answers through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KX_UNDER_SANITIZER 1
#endif
#endif
#ifndef KX_UNDER_SANITIZER
#define KX_UNDER_SANITIZER 0
#endif

namespace {

using namespace kx_test::broker_fixture;

TEST_F(BrokerProgram, DrivesTheVerifiedWizardToItsEndAndThenStops) {
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-e2e", digest, common::unix_now() + 300));

  // The caller checks the proof before it sends the token.
  std::optional<Reply> first;
  ASSERT_TRUE(eventually([&] { return (first = status()).has_value(); })) << run.err();
  ASSERT_EQ(first->status, 200) << first->raw;
  EXPECT_EQ(*first->json().find("installerBrokerProof")->as_string(), sha256_hex(kToken));

  // The installer draws its first page a moment after it starts.
  const std::string window = wizard_window();
  // Finish ends the installer and so the broker, which still answers the
  // act that did it before it ends.
  const Reply finished = finish_wizard(window);
  ASSERT_EQ(finished.status, 200) << finished.raw;
  EXPECT_EQ(*finished.json().find("status")->as_string(), "ok") << finished.raw;

  // The installer has ended, so the watchdog stops the bridge and the broker
  // ends normally; nothing of the installer is left.
  EXPECT_EQ(run.exit_code(), 0) << run.err();
  EXPECT_TRUE(processes_running(staged("op-e2e")).empty());
  EXPECT_NE(run.out().find(" INFO agent_core::local_bridge: "), std::string::npos) << run.out();
  EXPECT_FALSE(fs::exists(diagnostics()));
}

// The token reaches the broker and nothing it starts: curl, icacls,
// PowerShell and the installer run without it, while the bridge still proves
// it and accepts it.
TEST_F(BrokerProgram, NoProgramItStartsSeesTheToken) {
  const std::string digest = publish_wizard();
  world_->forget_environments();
  BrokerRun run(broker(), args_for("op-env", digest, common::unix_now() + 300));
  std::optional<Reply> first;
  ASSERT_TRUE(eventually([&] { return (first = status()).has_value(); })) << run.err();
  EXPECT_EQ(*first->json().find("installerBrokerProof")->as_string(), sha256_hex(kToken));
  // Listing needs the token.
  EXPECT_EQ(wizard_window().rfind("pid:", 0), 0u);

  std::vector<std::pair<std::string, std::string>> environments;
  for (const char* shim : {"curl", "icacls", "powershell"}) environments.emplace_back(shim, world_->environments_of(shim));
  const std::vector<int> installer = processes_running(staged("op-env"));
  ASSERT_FALSE(installer.empty()) << "the installer is not running";
  for (int pid : installer) {
    environments.emplace_back("installer", read_file("/proc/" + std::to_string(pid) + "/environ"));
  }
  for (const auto& [program, seen] : environments) {
    EXPECT_NE(seen.find("PATH="), std::string::npos) << program << " was not started, or its environment not kept";
    EXPECT_EQ(seen.find(kToken), std::string::npos) << program << " was started with the token";
  }
}

// Its log is set up before anything logs: the line of the job's form, which
// the first job writes before the bridge starts, follows NO_COLOR as the
// bridge's lines do (and carries colours without it, as they do).
TEST_F(BrokerProgram, EveryLineFollowsNoColourTheJobsFormLineIncluded) {
  const std::string digest = publish_wizard();
  struct Case {
    const char* name;
    std::optional<std::string> no_color;
    std::string op;
  };
  const Case cases[] = {{"NO_COLOR=1", "1", "op-plain"}, {"no NO_COLOR", std::nullopt, "op-colour"}};
  for (const auto& [name, no_color, op] : cases) {
    kx_test::ScopedEnv colour("NO_COLOR", no_color);
    BrokerRun run(broker(), args_for(op, digest, common::unix_now() + 300));
    ASSERT_TRUE(eventually([&] { return status().has_value(); })) << name << ": " << run.err();
    EXPECT_EQ(installer_stop().body, R"({"ok":true,"stopping":true})") << name;
    EXPECT_EQ(run.exit_code(), 0) << name << ": " << run.err();

    const std::string out = run.out();
    const std::size_t form = out.find("platform::job");
    ASSERT_NE(form, std::string::npos) << name << ": " << out;
    const std::size_t line_start = out.rfind('\n', form) + 1;  // npos + 1: the first line
    const std::string form_line = out.substr(line_start, out.find('\n', form) - line_start);
    EXPECT_NE(form_line.find("jobs hold their processes in "), std::string::npos) << name << ": " << form_line;
    if (no_color) {
      EXPECT_EQ((out + run.err()).find('\x1b'), std::string::npos) << name << ": " << out << run.err();
    } else {
      EXPECT_NE(form_line.find('\x1b'), std::string::npos) << name << ": " << form_line;
    }
  }
}

// Each way a served broker ends leaves one line saying which it was, and
// only that one.
TEST_F(BrokerProgram, EachWayItStopsIsSaidInOneLine) {
  const std::string digest = publish_wizard();
  const std::string expired = "installer broker stopping: the authorization expired";
  const std::string asked = "installer broker stopping: the token holder asked it to stop";
  const std::string emptied = "installer broker stopping: the installer's job is empty";
  struct Case {
    const char* op;
    std::int64_t lifetime_seconds;
    std::function<void(const char* op)> end;
    const std::string& line;
  };
  const auto wait_for_the_expiry = [](const char*) {};
  const auto ask_it_to_stop = [this](const char*) {
    EXPECT_EQ(installer_stop().body, R"({"ok":true,"stopping":true})");
  };
  const auto end_the_installer = [this](const char* op) {
    for (int pid : processes_running(staged(op))) ::kill(pid, SIGKILL);
  };
  // The expiry far enough ahead that a loaded machine's start-up (the
  // sanitizer build's too) leaves the broker serving before it passes.
  const Case cases[] = {{"op-stop-expiry", 20, wait_for_the_expiry, expired},
                        {"op-stop-asked", 300, ask_it_to_stop, asked},
                        {"op-stop-emptied", 300, end_the_installer, emptied}};
  for (const Case& c : cases) {
    const std::int64_t expiry = common::unix_now() + c.lifetime_seconds;
    BrokerRun run(broker(), args_for(c.op, digest, expiry));
    const bool served = eventually([&] { return status().has_value() || run.exit_code(0ms).has_value(); }) &&
                        !run.exit_code(0ms).has_value();
    if (!served && common::unix_now() >= expiry) GTEST_SKIP() << "the machine took the whole authorization to start";
    ASSERT_TRUE(served) << c.op << ": " << run.err();
    c.end(c.op);
    ASSERT_EQ(run.exit_code(), 0) << c.op << ": " << run.err();
    const std::string out = run.out();
    std::size_t lines = 0;
    for (const std::string* said : {&expired, &asked, &emptied}) {
      for (std::size_t at = out.find(*said); at != std::string::npos; at = out.find(*said, at + 1)) ++lines;
    }
    EXPECT_EQ(lines, 1u) << c.op << ": " << out;
    EXPECT_NE(out.find(" INFO agent_core::local_bridge: " + c.line + "\n"), std::string::npos) << c.op << ": " << out;
  }
}

TEST_F(BrokerProgram, KilledItTakesTheInstallerAndItsChildrenWithIt) {
  const std::string digest = publish_wizard();
  auto run = std::make_unique<BrokerRun>(broker(), args_for("op-kill", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run->err();
  ASSERT_FALSE(processes_running(staged("op-kill")).empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(run->pid()), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return processes_running(staged("op-kill")).empty(); }));
}

TEST_F(BrokerProgram, FailuresEndWithTheDiagnosticsFileAndExitCodeOne) {
  const std::string digest = publish_wizard();
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> arrange;
    std::string expected;  // the diagnostics text starts with it
  } cases[] = {
      {"not found", [](auto&) { world_->set_mode("404"); },
       "installer broker staging failed: curl: (22) The requested URL returned error: 404"},
      {"wrong bytes", [](auto&) { world_->set_mode("wrong"); },
       "installer broker staging failed: interactive installer failed size or digest verification"},
      {"other signer",
       [this](auto& a) {
         world_->set_mode("ok");
         a = args_for("op-fail", publish_wizard("other"), common::unix_now() + 300);
       },
       "interactive installer Authenticode identity mismatch"},
      {"too far ahead", [](auto& a) { a[4] = std::to_string(common::unix_now() + 900); },
       "installer broker authorization is expired or exceeds its maximum lifetime"},
  };
  for (Case& c : cases) {
    std::vector<std::string> args = args_for("op-fail", digest, common::unix_now() + 300);
    c.arrange(args);
    fs::remove(diagnostics());
    BrokerRun run(broker(), args);
    EXPECT_EQ(run.exit_code(), 1) << c.what;
    const std::string text = read_file(diagnostics());
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.what << ": " << text;
    EXPECT_EQ(run.err(), text + "\n") << c.what;
    EXPECT_TRUE(processes_running(staged("op-fail")).empty()) << c.what;
  }
}

// A staging folder another account could change is refused before anything
// is put into it or started: one that account made first, a link to a
// folder of its own, one open to every account. The program's folder lets
// every account make folders in it (mode 1777), as a careless install's
// would; what the other account planted stays as it was.
TEST_F(BrokerProgram, AStagingFolderOtherAccountsCanChangeIsRefusedAndNothingRuns) {
  const std::string digest = publish_wizard();
  fs::permissions(root_, fs::perms::all | fs::perms::sticky_bit);
  const std::string dir = (root_ / "interactive-staging").string();
  const std::string theirs = (root_ / "theirs").string();
  const std::string ran = (root_ / "planted ran").string();
  const std::string planted = "#!/bin/sh\necho planted > '" + ran + "'\nexec sleep 600\n";
  const std::string name = "/tavrelon-interactive-op-planted.exe";
  // Its program where the installer would go, made by whoever makes the folder.
  auto plant = [&](const std::string& folder) {
    const std::string file = folder + name;
    int e = kx_test::errno_of(::mkdir(folder.c_str(), 0755));
    const int fd = e == 0 ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755) : -1;
    if (e == 0 && fd < 0) e = errno;
    if (fd >= 0) {
      if (::write(fd, planted.data(), planted.size()) != static_cast<ssize_t>(planted.size())) e = EIO;
      ::close(fd);
    }
    return e;
  };
  struct Case {
    const char* what;
    std::function<int()> arrange;  // 0, an errno value, or -1 without a second account
    std::string refusal;
    std::string planted_in;
  } cases[] = {
      {"made first by another account", [&] { return kx_test::as_second_account([&] { return plant(dir); }); },
       dir + " may be changed by other accounts; refusing to use it", dir},
      {"a link to another account's folder",
       [&] {
         return kx_test::as_second_account([&] {
           const int e = plant(theirs);
           return e != 0 ? e : kx_test::errno_of(::symlink(theirs.c_str(), dir.c_str()));
         });
       },
       dir + " is a link or reparse point; refusing to use it", theirs},
      {"open to every account",
       [&] {
         const int e = plant(dir);
         return e != 0 ? e : kx_test::errno_of(::chmod(dir.c_str(), 0777));
       },
       dir + " may be changed by other accounts; refusing to use it", dir},
  };
  for (Case& c : cases) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(theirs, ec);
    fs::remove(diagnostics(), ec);
    world_->reset_icacls();
    const int arranged = c.arrange();
    if (arranged == -1) GTEST_SKIP() << "acting as another account needs root";
    ASSERT_EQ(arranged, 0) << c.what << ": " << std::strerror(arranged);

    BrokerRun run(broker(), args_for("op-planted", digest, common::unix_now() + 300));
    EXPECT_EQ(run.exit_code(), 1) << c.what;
    EXPECT_EQ(read_file(diagnostics()),
              "installer broker staging failed: create protected interactive-installer staging directory failed: " +
                  c.refusal)
        << c.what;
    EXPECT_TRUE(world_->icacls_arguments().empty()) << c.what << ": the folder was touched";
    EXPECT_EQ(read_file(c.planted_in + name), planted) << c.what;
    EXPECT_FALSE(fs::exists(ran)) << c.what << ": the planted program ran";
  }
}

// A file renamed over the staged installer after its checks (here by the
// PowerShell stand-in, once it has checked the signature) is not what runs:
// the verified installer is.
TEST_F(BrokerProgram, AFileRenamedOverTheInstallerAfterItsChecksIsNotWhatRuns) {
  const fs::path ran = root_ / "ran";
  const fs::path installer = fakes_.dir() / "setup.exe";
  std::ofstream(installer.string() + ".payload") << "#!/bin/sh\necho verified > '" << ran.string()
                                                 << "'\nexec sleep 600\n";
  const std::string digest = world_->publish(world_->signed_installer(installer, "signer"));
  const fs::path swapped = root_ / "swapped.exe";
  std::ofstream(swapped) << "#!/bin/sh\necho swapped > '" << ran.string() << "'\nexec sleep 600\n";
  fs::permissions(swapped, fs::perms::owner_all);
  const std::string swapped_bytes = read_file(swapped);
  world_->swap_after_signer_check(swapped, staged("op-swap"));
  struct Clear {
    ~Clear() { world_->clear_swap(); }
  } clear_on_every_exit;

  BrokerRun run(broker(), args_for("op-swap", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return !read_file(ran).empty() || fs::exists(diagnostics()); })) << run.err();
  EXPECT_EQ(read_file(ran), "verified\n") << read_file(diagnostics());
  EXPECT_EQ(read_file(staged("op-swap")), swapped_bytes) << "the swap took place";
}

// The signer check names the staged installer inside a PowerShell string
// literal, which the typographic quotes of the broker's own folder must not
// end early.
TEST_F(BrokerProgram, RunsFromAFolderNamedWithTypographicQuotes) {
  place_broker(fakes_.dir() / "Acme\xE2\x80\x99s \xE2\x80\x98" "broker\xE2\x80\x99 \xE2\x80\x9A" "dir\xE2\x80\x9B");
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-quote", digest, common::unix_now() + 300));
  std::optional<Reply> first;
  ASSERT_TRUE(eventually([&] { return (first = status()).has_value() || fs::exists(diagnostics()); })) << run.err();
  ASSERT_TRUE(first.has_value()) << read_file(diagnostics());
  EXPECT_EQ(first->status, 200) << first->raw;
  EXPECT_FALSE(processes_running(staged("op-quote")).empty());
}

TEST_F(BrokerProgram, AnExpiryThatPassesDuringTheDownloadRunsNothing) {
  const std::string digest = publish_wizard();
  world_->set_mode("slow");
  // Far enough ahead that a loaded machine's start-up cannot use it up; the
  // store holds the download until the expiry has passed, whatever the time
  // that took.
  const std::int64_t expiry = common::unix_now() + 20;
  BrokerRun run(broker(), args_for("op-slow", digest, expiry));
  struct Release {
    ~Release() { world_->release_slow_body(); }
  } release_on_every_exit;
  eventually([&] { return world_->slow_body_held() || run.exit_code(0ms).has_value(); }, 120s);
  ASSERT_TRUE(world_->slow_body_held()) << run.err();
  ASSERT_TRUE(eventually([&] { return common::unix_now() > expiry; }, 60s));
  world_->release_slow_body();
  EXPECT_EQ(run.exit_code(), 1);
  EXPECT_EQ(read_file(diagnostics()),
            "interactive installer Authenticode check did not finish before the authorization expired");
  EXPECT_TRUE(processes_running(staged("op-slow")).empty());
}

TEST_F(BrokerProgram, ABridgeThatCannotBindIsAFailureThatEndsTheInstaller) {
  const std::string digest = publish_wizard();
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_));
  BrokerRun run(broker(), args_for("op-bind", digest, common::unix_now() + 300));
  EXPECT_EQ(run.exit_code(), 1) << run.err();
  EXPECT_EQ(read_file(diagnostics()).rfind("installer broker could not bind the local bridge: ", 0), 0u)
      << read_file(diagnostics());
  EXPECT_TRUE(eventually([&] { return processes_running(staged("op-bind")).empty(); }));
}

// Whichever way the broker ends, the installer it staged is gone, and where
// the installer still ran, so are its processes, before the broker exits.
TEST_F(BrokerProgram, EveryWayOfEndingLeavesNoInstallerStaged) {
  const std::string wizard = publish_wizard();
  const std::string other_signer = publish_wizard("other");
  // Ends once the bridge is up and the test gives the cue.
  const fs::path cue = root_ / "end now";
  const fs::path on_cue = fakes_.dir() / "on-cue.exe";
  std::ofstream(on_cue.string() + ".payload") << "#!/bin/sh\nwhile [ ! -e '" << cue.string()
                                              << "' ]; do sleep 0.05; done\nexit 0\n";
  const std::string on_cue_digest = world_->publish(world_->signed_installer(on_cue, "signer"));
  const fs::path lasting = fakes_.dir() / "lasting.exe";
  std::ofstream(lasting.string() + ".payload") << "#!/bin/sh\nexec sleep 600\n";
  const std::string lasting_digest = world_->publish(world_->signed_installer(lasting, "signer"));
  world_->set_mode("ok");

  struct Case {
    const char* way;
    std::string digest;
    // Steers the run to its end once it started; may set up before it too.
    std::function<void(BrokerRun&)> end;
    std::int64_t expires_ahead = 300;
    std::string mode = "ok";
    bool bridge_taken = false;
    int exit_code = 0;
  };
  const Case cases[] = {
      {"the token holder's stop", wizard,
       [&](BrokerRun& run) {
         ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
         EXPECT_EQ(installer_stop().body, R"({"ok":true,"stopping":true})");
       }},
      {"the installer's end", on_cue_digest,
       [&](BrokerRun& run) {
         ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
         std::ofstream(cue) << "go";
       }},
      // Far enough ahead that a loaded machine's start-up cannot use it up.
      {"the authorization's expiry", lasting_digest, [](BrokerRun&) {}, 20},
      {"a bridge that cannot bind", wizard, [](BrokerRun&) {}, 300, "ok", true, 1},
      {"another signer", other_signer, [](BrokerRun&) {}, 300, "ok", false, 1},
      {"bytes that are not the digest's", wizard, [](BrokerRun&) {}, 300, "wrong", false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const std::string op = "op-end-" + std::to_string(n++);
    world_->set_mode(c.mode);
    // A port of its own: one the brokers before it served is not for others
    // to take at once.
    port_ = platform::free_loopback_port().value();
    kx_test::ScopedEnv bind("KX_LOCAL_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port_));
    std::optional<asio::io_context> io;
    std::optional<asio::ip::tcp::acceptor> taken;
    if (c.bridge_taken) {
      io.emplace();
      taken.emplace(*io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    }
    BrokerRun run(broker(), args_for(op, c.digest, common::unix_now() + c.expires_ahead));
    c.end(run);
    EXPECT_EQ(run.exit_code(), c.exit_code) << run.err();
    // At once: the broker waited for the installer's processes to be gone.
    EXPECT_TRUE(processes_running(staged(op)).empty());
    EXPECT_EQ(staging_entries(), std::vector<std::string>{});
    EXPECT_EQ(run.out().find(" WARN broker_host::staging"), std::string::npos) << run.out();
  }
  world_->set_mode("ok");
}

// A staged installer the broker may not remove (here a link renamed into its
// place after the checks, as only the broker's own account could) is left
// with a warning; the broker's end is unchanged.
TEST_F(BrokerProgram, AStagedInstallerThatCannotBeRemovedIsAWarningOnly) {
  // Runs from what it was started from, whatever its path then names.
  const fs::path installer = fakes_.dir() / "lasting.exe";
  std::ofstream(installer.string() + ".payload") << "#!/bin/sh\nexec sleep 600\n";
  const std::string digest = world_->publish(world_->signed_installer(installer, "signer"));
  const fs::path elsewhere = root_ / "elsewhere.exe";
  std::ofstream(elsewhere) << "not an installer";
  const fs::path link = root_ / "link.exe";
  fs::create_symlink(elsewhere, link);
  world_->swap_after_signer_check(link, staged("op-left"));
  struct Clear {
    ~Clear() { world_->clear_swap(); }
  } clear_on_every_exit;

  BrokerRun run(broker(), args_for("op-left", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
  EXPECT_EQ(installer_stop().body, R"({"ok":true,"stopping":true})") << run.out() << run.err();
  EXPECT_EQ(run.exit_code(), 0) << run.err();
  EXPECT_TRUE(fs::is_symlink(staged("op-left")));
  EXPECT_EQ(read_file(elsewhere), "not an installer");
  const std::string out = run.out();
  const std::size_t warn = out.find(" WARN broker_host::staging: installer broker could not remove its staged installer " +
                                    staged("op-left").string() + ": ");
  EXPECT_NE(warn, std::string::npos) << out;
  EXPECT_FALSE(fs::exists(diagnostics()));
}

#if !KX_UNDER_SANITIZER
// The broker's peak resident memory in KiB, from /proc.
std::size_t peak_resident_kib(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}
#endif

TEST_F(BrokerProgram, TheTokenHolderIsServedWhileOthersHoldConnectionsOrSendLargeBodies) {
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-load", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
  const std::string list_windows = R"({"op":"list_windows"})";
  ASSERT_TRUE(eventually([&] {
    return inside_fence(wire_of(installer_cu(list_windows))).find("Acme Tools Setup") != std::string::npos;
  }));

  // Every place taken by a connection that sends nothing: the caller is
  // served at its first attempt, each time.
  {
    std::vector<std::unique_ptr<kx_test::http::Client>> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<kx_test::http::Client>(port_));
    for (int i = 0; i < 3; ++i) {
      const std::optional<Reply> answered = status();
      ASSERT_TRUE(answered.has_value());
      EXPECT_EQ(answered->status, 200) << answered->raw;
    }
    EXPECT_NE(inside_fence(wire_of(installer_cu(list_windows))).find("Acme Tools Setup"), std::string::npos);
  }

  // Large bodies without the token from many senders at once, each answered
  // exactly, while the caller is served.
  std::string zeros = "[0";
  while (zeros.size() < 2097150) zeros += ",0";
  zeros += "]";
  const std::string bodies[] = {zeros, "{\"x\":" + zeros.substr(0, 2097140) + "]}"};
  // Each the answer a small body without the token gets.
  const std::string refused = exchange("POST /run-op HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}").raw;
  std::atomic<int> exact{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 16; ++i) {
    senders.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        const std::string& body = bodies[(i + round) % 2];
        const Reply r = exchange("POST /run-op HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body);
        if (r.raw == refused) ++exact;
      }
    });
  }
  for (int i = 0; i < 3; ++i) {
    const std::optional<Reply> answered = status();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->status, 200);
  }
  EXPECT_NE(inside_fence(wire_of(installer_cu(list_windows))).find("Acme Tools Setup"), std::string::npos);
  for (auto& t : senders) t.join();
  EXPECT_EQ(exact.load(), 48);
#if !KX_UNDER_SANITIZER
  // The bodies were never held as trees: far below the 16 senders' 2 MiB
  // bodies as trees (over 100 MB each).
  EXPECT_LT(peak_resident_kib(run.pid()), 160u * 1024) << "KiB at peak";
#endif
}

// The answer to `request`, asked again while the broker closes it unanswered
// (displaced by a newcomer in its turn).
Reply answered(std::uint16_t port, const std::string& request) {
  Reply reply;
  for (int attempt = 0; attempt < 100 && reply.raw.empty(); ++attempt) reply = kx_test::http::exchange(port, request);
  return reply;
}

// Lets this process open `count` files (as far as its hard limit allows), so
// that a crowd larger than the default limit can be opened.
void allow_files(std::size_t count) {
  struct rlimit files {};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, count);
  setrlimit(RLIMIT_NOFILE, &files);
}

// The token holder's /run-op with a body of 100 KiB, its token last.
std::string large_run_op() {
  const std::string body = std::string(R"({"op":"list_windows","pad":")") + std::string(100 * 1024, 'p') +
                           R"(","token":")" + kToken + "\"}";
  return "POST /run-op HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Bodies trickling in a byte at a time and never complete, dropped as they
// arrive or kept: they keep their places by arriving, and the token holder's
// large request and a status request are answered beside them.
TEST_F(BrokerProgram, TheTokenHolderIsServedBesideBodiesThatKeepTricklingIn) {
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-trickle", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
  const std::string large = large_run_op();
  ASSERT_TRUE(eventually([&] { return exchange(large).body.find("Acme Tools Setup") != std::string::npos; }));

  const std::size_t crowd = 80;
  for (const char first : {' ', '{'}) {
    const std::string what = first == '{' ? "kept bodies" : "dropped bodies";
    Tricklers tricklers(port_, crowd, "POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + std::string(1, first),
                        ' ', 250ms, false);
    ASSERT_TRUE(eventually([&] { return tricklers.started() == crowd; })) << what;
    const Reply listed = answered(port_, large);
    EXPECT_EQ(listed.status, 200) << what << ": " << listed.raw.substr(0, 300);
    EXPECT_NE(listed.body.find("Acme Tools Setup"), std::string::npos) << what;
    const Reply status = answered(port_, "GET /status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status.status, 200) << what << ": " << status.raw;
  }
}

// More bodies within their allowance than their room holds, and the token
// holder's body sent 250 ms after its head: it is read and answered without
// waiting its turn behind the crowd. Bodies that trickle give their room up
// to it (they cannot arrive in time); bodies that arrive in time keep theirs,
// and the token holder's body, once it has all arrived, is read on the room
// for bodies instead. Waiting its turn, it would be answered only after as
// many of the crowd's bodies had ended as wait for room ahead of it.
TEST_F(BrokerProgram, ATokenHoldersBodySentApartGetsRoomTricklersHold) {
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-apart", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
  const std::string large = large_run_op();
  ASSERT_TRUE(eventually([&] { return exchange(large).body.find("Acme Tools Setup") != std::string::npos; }));

  const std::size_t room = agent_core::kBridgeAllowanceRoom / agent_core::kBridgeBodyAllowance;
  const std::size_t ahead = 200;  // waiting for room before the token holder comes
  const std::size_t crowd = room + ahead;
  allow_files(crowd + 256);
  const struct Case {
    const char* what;
    std::string head;
    std::size_t part;  // bytes sent each 100 ms
    bool may_give_up;  // its members give their room up to the token holder
  } cases[] = {
      {"bodies trickling a byte every 100 ms", "POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n{", 1, true},
      // 14,000 bytes a second: the whole body within 4.7 s of its 5.
      {"bodies arriving in time", "POST /run-op HTTP/1.1\r\nContent-Length: 65536\r\n\r\n{", 1400, false},
  };
  for (const Case& c : cases) {
    Tricklers tricklers(port_, crowd, c.head, 'b', 100ms, false, Tricklers::Reads::answers, c.part);
    ASSERT_TRUE(eventually([&] { return tricklers.started() == crowd; })) << c.what;
    const Reply listed = kx_test::http::parse_reply(kx_test::http::paced_exchange(port_, large, 250ms, 0));
    const std::size_t ended =
        tricklers.timed_out() + tricklers.answered() + (c.may_give_up ? 0 : tricklers.cut());
    EXPECT_EQ(listed.status, 200) << c.what << ": " << listed.raw.substr(0, 300);
    EXPECT_NE(listed.body.find("Acme Tools Setup"), std::string::npos) << c.what;
    EXPECT_LT(ended, ahead) << c.what << ": answered only after the crowd's bodies ahead of it ended";
  }
}

// Another account's large bodies that keep a pace, more than the room for
// bodies holds: the token holder's large request, its body sent apart, is
// answered while they still arrive. Their account holds more than its share
// of the room while the token holder's caller waits, so one of them gives its
// room up to it; waiting its turn, it would be answered only once a crowd's
// body had ended, by its answer or its deadline.
TEST_F(BrokerProgram, AnotherAccountsPacedBodiesHoldNoRoomTheTokenHoldersCallerNeeds) {
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-share", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
  const std::string large = large_run_op();
  ASSERT_TRUE(eventually([&] { return exchange(large).body.find("Acme Tools Setup") != std::string::npos; }));

  // Twice as many as the room holds, each 2 MiB within 4 s of its 5.
  const std::size_t crowd = 2 * agent_core::kBridgeBodyBudget / agent_core::kBridgeMaxBodyBytes;
  const std::uint16_t port = port_;
  kx_test::AccountTricklers bodies(
      [port, crowd] {
        return std::make_unique<kx_test::Tricklers>(port, crowd,
                                                    "POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n{",
                                                    'b', 100ms, false, kx_test::Tricklers::Reads::answers, 56000);
      },
      crowd);
  if (!bodies.wait_started()) GTEST_SKIP() << "acting as another account needs root";
  const Reply listed = kx_test::http::parse_reply(kx_test::http::paced_exchange(port_, large, 250ms, 0));
  const auto seen = bodies.counts();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(listed.status, 200) << listed.raw.substr(0, 300);
  EXPECT_NE(listed.body.find("Acme Tools Setup"), std::string::npos);
  EXPECT_EQ(seen->timed_out + seen->answered, 0u) << "answered only after a crowd's body had ended";
}

// A crowd without the token whose heads outgrow a connection's own share of
// buffer, more than the room for buffers holds: the broker reads on only as
// many as that room holds (the others wait with their bytes unread), and the
// token holder's large request is answered beside them.
TEST_F(BrokerProgram, ACrowdOfLargeHeadsTakesNoMoreThanTheRoomForBuffers) {
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-heads", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
  const std::string large = large_run_op();
  ASSERT_TRUE(eventually([&] { return exchange(large).body.find("Acme Tools Setup") != std::string::npos; }));

  // Room for this many heads at their cap; the crowd is larger by far, yet
  // within an open-file limit of 1,024 for the broker and for this test.
  const std::size_t room = agent_core::kBridgeHeadRoom / (agent_core::kBridgeMaxHeadBytes + agent_core::kBridgeHeadReadSize);
  const std::size_t crowd = room + 200;
  allow_files(crowd + 256);
  const std::string head = "GET /status HTTP/1.1\r\nX-A: " + std::string(60 * 1024, 'a');
  const std::size_t waiting_unread = head.size() - agent_core::kBridgeOwnBuffer;
  // From one look at the system's table of connections, of those whose
  // head has all reached the broker: those read past their own share and
  // not answered (by their callers' ports), those waiting for room, and those
  // answered (the crowd never reads its answers, so an answer stays in sight
  // while its connection lasts). The table is read a part at a time, so a
  // look may pair a broker's end with a later state of its caller's: a
  // connection counts as read past its share when two looks in a row say so.
  struct Seen {
    std::set<std::uint32_t> past_share;
    std::size_t waiting = 0, answered = 0;
  };
  auto look = [&] {
    Seen n;
    for (const auto& end : kx_test::http::unread_at_both_ends(port_)) {
      if (end.unsent > 0) continue;  // its head is still on its way
      if (end.unread < waiting_unread && end.answer_unread == 0) n.past_share.insert(end.caller_port);
      n.waiting += end.unread == waiting_unread;
      n.answered += end.answer_unread > 0;
    }
    return n;
  };
  auto both = [](const Seen& a, const Seen& b) {
    std::size_t n = 0;
    for (const std::uint32_t port : b.past_share) n += a.past_share.count(port);
    return n;
  };
  const auto crowd_started = std::chrono::steady_clock::now();
  Tricklers heads(port_, crowd, head, ' ', 0ms, false, Tricklers::Reads::never);
  // Settled: each of the crowd read past its share, waiting, or answered
  // (its deadline passed).
  Seen seen;
  ASSERT_TRUE(eventually([&] {
    seen = look();
    return heads.started() == crowd && seen.past_share.size() + seen.waiting + seen.answered >= crowd;
  }));
  // Room given back by heads whose deadline passed goes to the next before
  // their answers show: a machine too slow to settle the crowd well within
  // the deadline cannot tell holders from heads being answered.
  if (std::chrono::steady_clock::now() - crowd_started > agent_core::kBridgeReadDeadline / 2) {
    GTEST_SKIP() << "the crowd settled too late to be counted: " << seen.past_share.size() << " past their share, "
                 << seen.waiting << " waiting";
  }
  Seen next = look();
  std::size_t most = both(seen, next);
  const std::size_t waited = seen.waiting;

  std::atomic<bool> done{false};
  Reply listed;
  std::thread holder([&] {
    listed = answered(port_, large);
    done = true;
  });
  // Until the first of them is answered: its room goes to the next a moment
  // before its answer shows.
  for (Seen before = std::move(next), now = look(); !done && now.answered == 0;
       before = std::move(now), now = look()) {
    most = std::max(most, both(before, now));
    std::this_thread::sleep_for(5ms);
  }
  holder.join();
  // The token holder's own connection may be among them.
  EXPECT_LE(most, room + 1) << "settled with " << seen.past_share.size() << " past, " << seen.waiting
                            << " waiting, " << seen.answered << " answered";
  EXPECT_GT(waited, 0u);
  EXPECT_EQ(listed.status, 200) << listed.raw.substr(0, 300);
  EXPECT_NE(listed.body.find("Acme Tools Setup"), std::string::npos);
}

// The stop comes while large bodies hold the room for bodies and more wait
// for it, on several I/O threads: every connection and every wait ends
// before the threads that serve them, and the broker ends normally.
TEST_F(BrokerProgram, AnInstallerStopWhileBodiesWaitForRoomEndsTheBrokerCleanly) {
  // Freed memory is filled at once, so a touch of it after the end shows.
  env_.emplace_back("MALLOC_PERTURB_", "85");
  const std::string digest = publish_wizard();
  BrokerRun run(broker(), args_for("op-room", digest, common::unix_now() + 300));
  ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();

  const auto bodies = hold_body_room(48);
  ASSERT_FALSE(HasFailure());

  const Reply stopping = installer_stop();
  EXPECT_EQ(stopping.body, R"({"ok":true,"stopping":true})");
  EXPECT_EQ(run.exit_code(), 0) << run.err();
  EXPECT_TRUE(eventually([&] { return processes_running(staged("op-room")).empty(); }));
}

}  // namespace
