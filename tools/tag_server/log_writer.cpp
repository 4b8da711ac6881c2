#include "tools/tag_server/log_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vireo::tag_server {

namespace {

constexpr auto kExitFlushTime = std::chrono::milliseconds(1500);
// Lines gather this long before they are written together: one wake-up and
// one write for a busy server's many requests, not one each.
constexpr auto kGatherTime = std::chrono::milliseconds(10);

// A line, or (fd >= 0) the descriptor that the lines after it go to.
struct Entry {
  std::string line;
  int fd = -1;
};

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // a closed reader or a full disk: the line is lost
    done += static_cast<size_t>(count);
  }
}

}  // namespace

struct LogWriter::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // an entry queued, or stop
  std::condition_variable finished;  // the thread has written everything and ended
  std::deque<Entry> queue;
  size_t queued_bytes = 0;
  size_t max_queued_bytes = 0;
  uint64_t dropped = 0;
  bool stop = false;
  bool ended = false;
  int fd = -1;
  bool owned = false;

  bool HalfFull() const { return queued_bytes > max_queued_bytes / 2; }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) break;
      wake.wait_for(lock, kGatherTime, [this] { return stop || HalfFull(); });
      std::deque<Entry> batch;
      batch.swap(queue);
      queued_bytes = 0;
      lock.unlock();
      // Consecutive lines in one write.
      std::string text;
      for (Entry& entry : batch) {
        if (entry.fd < 0) {
          text += entry.line;
          continue;
        }
        WriteAll(fd, text);
        text.clear();
        if (owned) ::close(fd);
        fd = entry.fd;
        owned = true;
      }
      WriteAll(fd, text);
      lock.lock();
    }
    if (owned) ::close(fd);
    ended = true;
    finished.notify_all();
  }
};

LogWriter::LogWriter(int fd, bool owned, size_t max_queued_bytes)
    : shared_(std::make_shared<Shared>()) {
  shared_->fd = fd;
  shared_->owned = owned;
  shared_->max_queued_bytes = max_queued_bytes;
  // The thread keeps the shared state alive should it outlive the writer.
  std::thread([shared = shared_] { shared->Run(); }).detach();
}

LogWriter::~LogWriter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_all();
  shared_->finished.wait_for(lock, kExitFlushTime, [this] { return shared_->ended; });
}

void LogWriter::Write(std::string line) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->queued_bytes + line.size() > shared_->max_queued_bytes) {
    ++shared_->dropped;
    return;
  }
  // The thread waits for a first line, then gathers: woken for the first
  // and when the queue fills, not for each.
  const bool first = shared_->queue.empty();
  shared_->queued_bytes += line.size();
  shared_->queue.push_back(Entry{std::move(line), -1});
  if (first || shared_->HalfFull()) shared_->wake.notify_one();
}

void LogWriter::SwitchTo(int fd) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->queue.push_back(Entry{{}, fd});
  shared_->wake.notify_one();
}

uint64_t LogWriter::lines_dropped() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->dropped;
}

}  // namespace vireo::tag_server
