#pragma once
// Writes lines to a descriptor from a thread of its own, so that the thread
// that serves downloads never waits on the log's reader: a pipe nobody reads,
// a stalled disk. Lines wait in a bounded queue; once it is full, new lines
// are dropped and counted, and the downloads go on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vireo::tag_server {

class LogWriter {
 public:
  // Writes to `fd`, which it owns and closes unless `owned` is false
  // (standard output).
  LogWriter(int fd, bool owned, size_t max_queued_bytes);
  // Writes what is queued for up to a second and a half, then lets go: a
  // reader that stalls cannot hold the process at exit.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues `line` (its newline included). Never blocks on the descriptor.
  void Write(std::string line);
  // Lines queued before this go to the descriptor before; those after, to
  // `fd` (owned), once they are written.
  void SwitchTo(int fd);
  uint64_t lines_dropped() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vireo::tag_server
