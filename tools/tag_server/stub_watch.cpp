#include "tools/tag_server/stub_watch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/tool_error.h"

namespace vireo::tag_server {

namespace {

constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB;
// The folder itself going away: deleted, or renamed (its watch then follows
// the old folder, not the path).
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
// The folder's name in its parent taking another folder or symlink.
constexpr uint32_t kNameEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

StubWatch::StubWatch(boost::asio::io_context& io, const std::filesystem::path& stub,
                     std::function<void()> on_change,
                     std::function<void(const std::string&)> say)
    : stream_(io),
      folder_(stub.has_parent_path() ? stub.parent_path() : "."),
      name_(stub.filename().string()),
      on_change_(std::move(on_change)),
      say_(std::move(say)) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) throw tools::ToolError(std::string("inotify: ") + std::strerror(errno));
  stream_.assign(fd);
  if (!WatchFolder()) {
    throw tools::ToolError("cannot watch " + folder_.string() + ": " + std::strerror(errno));
  }
  // The parent by its absolute path, and the folder by its last name there
  // ("." and ".." have none to watch for).
  const std::filesystem::path absolute = std::filesystem::absolute(folder_).lexically_normal();
  std::filesystem::path folder = absolute;
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  folder_name_ = folder.filename().string();
  if (!folder_name_.empty() && folder.has_parent_path() && folder.parent_path() != folder) {
    parent_watch_ = ::inotify_add_watch(fd, folder.parent_path().c_str(), kNameEvents);
  }
  if (parent_watch_ < 0) {
    say_("watching " + folder_.string() +
         " itself only: should it be replaced, reload with SIGHUP (" +
         (folder_name_.empty() ? std::string("it has no parent") : std::strerror(errno)) + ")");
  }
  Read();
}

bool StubWatch::WatchFolder() {
  const int fd = stream_.native_handle();
  // A watch of the same folder comes back with the same number.
  const int watch = ::inotify_add_watch(fd, folder_.c_str(), kFileEvents | IN_DELETE_SELF |
                                                                 IN_MOVE_SELF);
  if (watch < 0) return false;
  if (folder_watch_ >= 0 && folder_watch_ != watch) ::inotify_rm_watch(fd, folder_watch_);
  folder_watch_ = watch;
  return true;
}

void StubWatch::Stop() {
  boost::system::error_code ignored;
  stream_.close(ignored);
}

void StubWatch::Read() {
  stream_.async_read_some(
      boost::asio::buffer(events_), [this](const boost::system::error_code& error, size_t size) {
        if (error) return;  // closed by Stop()
        bool changed = false;
        bool folder_moved = false;
        for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events_.data() + at);
          at += sizeof(inotify_event) + event->len;
          if (event->mask & IN_Q_OVERFLOW) {
            changed = folder_moved = true;
          } else if (event->wd == parent_watch_) {
            if (event->len > 0 && folder_name_ == event->name) folder_moved = true;
          } else if (event->wd == folder_watch_) {
            if (event->mask & kFolderGone) {
              folder_moved = true;
              if (event->mask & IN_IGNORED) folder_watch_ = -1;  // the kernel dropped it
            } else if (event->len > 0 && name_ == event->name) {
              changed = true;
            }
          }
        }
        if (folder_moved) {
          // Whatever the path names now, if anything; the parent says when
          // a folder comes back.
          if (WatchFolder()) {
            changed = true;
          } else if (folder_watch_ >= 0) {
            ::inotify_rm_watch(stream_.native_handle(), folder_watch_);
            folder_watch_ = -1;
          }
          if (folder_watch_ < 0 && parent_watch_ < 0) {
            say_(folder_.string() + " is gone and its parent is not watched: reload with SIGHUP");
          }
        }
        if (changed) on_change_();
        Read();
      });
}

}  // namespace vireo::tag_server
