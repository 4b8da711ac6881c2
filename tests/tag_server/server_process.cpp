/*
 * Runs the tagger's serve command as a child process for tests and reads what it writes. The
 * constructor spawns it with standard input from /dev/null and its output and messages in files,
 * then polls the message file for the listening line to learn the port. Log readers re-read those
 * files on each call. pid_ is -1 once the child has been reaped, which makes Stop do nothing.
 */
#include "tests/tag_server/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so that the server inherits the test's environment.
extern char** environ;

namespace vireo::test {

namespace {

// Returns the file as it is now; the server may still be writing, so the last line can be partial.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountLinesWith(const std::string& text, const std::string& needle) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

bool WaitForLinesWith(const std::filesystem::path& path, const std::string& needle,
                      size_t count) {
  // 400 polls of 50 ms each, so up to 20 seconds.
  for (int wait = 0; wait < 400; ++wait) {
    if (CountLinesWith(ReadText(path), needle) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& tagger, const std::filesystem::path& stub,
                             const std::filesystem::path& folder,
                             const std::vector<std::string>& options,
                             const std::filesystem::path& standard_output) {
  static int serial = 0;
  // The counter keeps apart the log names of several servers sharing one folder within this
  // process.
  const std::string prefix = "server-" + std::to_string(++serial);
  out_ = folder / (prefix + ".log");
  err_ = folder / (prefix + ".err");
  // Port 0 lets the system pick a free port, which is read back below from the messages.
  std::vector<std::string> storage = {tagger, "serve", "--stub", stub.string(), "--listen",
                                      "127.0.0.1:0"};
  storage.insert(storage.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into storage, which must stay alive until posix_spawn returns.
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (standard_output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  } else {
    // Opened without creating or truncating, so that path must already exist.
    posix_spawn_file_actions_addopen(&actions, 1, standard_output.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&pid_, tagger.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + tagger);

  constexpr char kListening[] = " on http://127.0.0.1:";
  for (int wait = 0; wait < 400; ++wait) {
    const std::string messages = ReadText(err_);
    const size_t at = messages.find(kListening);
    // The newline must follow the match so the port's digits are complete rather than part of a
    // partial write. sizeof counts the closing NUL, hence the minus one.
    if (at != std::string::npos && messages.find('\n', at) != std::string::npos) {
      port_ = static_cast<uint16_t>(std::stoi(messages.substr(at + sizeof(kListening) - 1)));
      return;
    }
    // A server that has already exited will never print the line.
    if (!Alive()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string messages = ReadText(err_);
  // Stopped before throwing, since a constructor that throws means no destructor runs.
  Stop();
  throw std::runtime_error("the server did not start: " + messages);
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // SIGTERM gets 100 waits of 50 ms, which is five seconds. After that, SIGKILL and a blocking
  // wait reap the child.
  for (int wait = 0; wait < 100; ++wait) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool ServerProcess::ExitedWithin(int seconds, int* status) {
  // seconds × 20 waits of 50 ms add up to the given seconds.
  for (int wait = 0; pid_ > 0 && wait < seconds * 20; ++wait) {
    if (::waitpid(pid_, status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool ServerProcess::Alive() const {
  int status = 0;
  return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

std::string ServerProcess::Messages() const { return ReadText(err_); }
std::string ServerProcess::AccessLog() const { return ReadText(out_); }

bool ServerProcess::WaitForMessages(const std::string& text, size_t count) const {
  return WaitForLinesWith(err_, text, count);
}

bool ServerProcess::WaitForAccessLog(const std::string& text, size_t count) const {
  return WaitForLinesWith(out_, text, count);
}

uint16_t ServerProcess::MetricsPort() const {
  constexpr char kMetricsAt[] = "metrics on http://127.0.0.1:";
  const std::string messages = Messages();
  const size_t at = messages.find(kMetricsAt);
  if (at == std::string::npos) return 0;
  return static_cast<uint16_t>(std::stoi(messages.substr(at + sizeof(kMetricsAt) - 1)));
}

long ServerProcess::StatusKb(const std::string& field) const {
  std::istringstream lines(ReadText("/proc/" + std::to_string(pid_) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    // Matches a line that starts with the field and a colon. stol skips the spaces and stops
    // before " kB"; the result is -1 when no line matches.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace vireo::test
