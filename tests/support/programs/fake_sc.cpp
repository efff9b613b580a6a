// Stands in for the service controller "sc": query, start, stop and
// "config NAME start= disabled|demand|auto", printing what sc prints and ending
// with its exit codes (1060 for a missing service).
//
// Service table: sc.services in the state area, one service per line, fields
// separated by tabs:
//   name  state  start_type  pending  transition
// state is RUNNING, STOPPED, START_PENDING or STOP_PENDING; start_type is auto,
// demand or disabled; pending is how many more queries show a pending state
// before it settles (-1: it never settles); transition is the pending count a
// start or stop gives (0: the change is immediate). The last two may be left
// out (0). Every call is recorded in sc.calls.
//
// While the file sc.hold exists a call waits before it does anything, after
// it has added a line to sc.entered: a test sees how many calls are under
// way, and lets them go on by removing sc.hold. While the file sc.stderr
// exists every call writes its contents on standard error and fails (exit 1)
// without doing anything.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_programs.h"

namespace {

using kx_test::fake::print;

struct Service {
  std::string name;
  std::string state;
  std::string start_type = "demand";
  int pending = 0;
  int transition = 0;
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::filesystem::path table_path() { return kx_test::fake::state_dir() / "sc.services"; }

std::vector<Service> load() {
  std::vector<Service> services;
  std::istringstream in(kx_test::fake::read_file(table_path()).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto f = split_tabs(line);
    Service s{f[0], f.size() > 1 ? f[1] : "STOPPED"};
    if (f.size() > 2) s.start_type = f[2];
    if (f.size() > 3) s.pending = common::parse_i32(f[3]).value_or(0);
    if (f.size() > 4) s.transition = common::parse_i32(f[4]).value_or(0);
    services.push_back(s);
  }
  return services;
}

void save(const std::vector<Service>& services) {
  std::string text;
  for (const Service& s : services) {
    text += s.name + "\t" + s.state + "\t" + s.start_type + "\t" + std::to_string(s.pending) + "\t" +
            std::to_string(s.transition) + "\n";
  }
  // Written aside and renamed into place: calls that run at once (a test's
  // held verbs) never read a table half written.
  const auto aside = table_path().string() + "." + std::to_string(std::random_device{}());
  kx_test::fake::write_file(aside, text);
  std::filesystem::rename(aside, table_path());
}

int state_number(const std::string& state) {
  if (state == "STOPPED") return 1;
  if (state == "START_PENDING") return 2;
  if (state == "STOP_PENDING") return 3;
  return 4;
}

void print_status(const Service& s) {
  bool stoppable = s.state == "RUNNING";
  print(stdout, "\nSERVICE_NAME: " + s.name +
                    "\n        TYPE               : 10  WIN32_OWN_PROCESS  "
                    "\n        STATE              : " + std::to_string(state_number(s.state)) + "  " + s.state +
                    "\n                                (" +
                    (stoppable ? "STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN" : "NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN") +
                    ")\n        WIN32_EXIT_CODE    : 0  (0x0)"
                    "\n        SERVICE_EXIT_CODE  : 0  (0x0)"
                    "\n        CHECKPOINT         : 0x0"
                    "\n        WAIT_HINT          : 0x0\n");
}

[[noreturn]] void fail(const std::string& call, int code, const std::string& text) {
  print(stdout, "[SC] " + call + " FAILED " + std::to_string(code) + ":\n\n" + text + "\n\n");
  platform::exit_process(code);
}

// A pending state settles once its count of pending queries is used up.
void advance(Service& s) {
  bool pending = s.state == "START_PENDING" || s.state == "STOP_PENDING";
  if (!pending || s.pending < 0) return;
  if (s.pending == 0) {
    s.state = s.state == "START_PENDING" ? "RUNNING" : "STOPPED";
  } else {
    --s.pending;
  }
}

void begin_transition(Service& s, const char* pending_state, const char* final_state) {
  s.state = s.transition == 0 ? final_state : pending_state;
  s.pending = s.transition;
}

void wait_while_held() {
  const auto hold = kx_test::fake::state_dir() / "sc.hold";
  if (!std::filesystem::exists(hold)) return;
  std::ofstream(kx_test::fake::state_dir() / "sc.entered", std::ios::binary | std::ios::app) << "entered\n";
  while (std::filesystem::exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  kx_test::fake::record_call("sc", argc, argv);
  wait_while_held();
  if (auto err = kx_test::fake::read_file(kx_test::fake::state_dir() / "sc.stderr")) {
    print(stderr, *err);
    platform::exit_process(1);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    print(stdout, "DESCRIPTION:\n        SC is a command line program used for communicating with the Service Control Manager.\n");
    platform::exit_process(1639);
  }
  const std::string& command = args[0];
  std::vector<Service> services = load();
  Service* s = nullptr;
  for (Service& candidate : services) {
    if (candidate.name == args[1]) s = &candidate;
  }
  const char* not_installed = "The specified service does not exist as an installed service.";

  if (command == "query") {
    if (s == nullptr) fail("EnumQueryServicesStatus:OpenService", 1060, not_installed);
    advance(*s);
    save(services);
    print_status(*s);
    platform::exit_process(0);
  }
  if (command == "start") {
    if (s == nullptr) fail("StartService: OpenService", 1060, not_installed);
    if (s->start_type == "disabled") {
      fail("StartService", 1058,
           "The service cannot be started, either because it is disabled or because it has no enabled devices "
           "associated with it.");
    }
    if (s->state != "STOPPED") fail("StartService", 1056, "An instance of the service is already running.");
    begin_transition(*s, "START_PENDING", "RUNNING");
    save(services);
    print_status(*s);
    platform::exit_process(0);
  }
  if (command == "stop") {
    if (s == nullptr) fail("ControlService: OpenService", 1060, not_installed);
    if (s->state == "STOPPED") fail("ControlService", 1062, "The service has not been started.");
    begin_transition(*s, "STOP_PENDING", "STOPPED");
    save(services);
    print_status(*s);
    platform::exit_process(0);
  }
  if (command == "config" && args.size() == 4 && args[2] == "start=" &&
      (args[3] == "disabled" || args[3] == "demand" || args[3] == "auto")) {
    if (s == nullptr) fail("OpenService", 1060, not_installed);
    s->start_type = args[3];
    save(services);
    print(stdout, "[SC] ChangeServiceConfig SUCCESS\n");
    platform::exit_process(0);
  }
  print(stdout, "ERROR:  Unrecognized command\n");
  platform::exit_process(1639);
}
