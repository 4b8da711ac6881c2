#pragma once
// Tells the server when the stub's file may have changed: inotify on its
// folder, for the file being written and closed, renamed or linked into
// place, or touched; and on the folder's parent, for the folder itself being
// replaced (deleted and made again, renamed into place, or a symlink to it
// switched to another release). The watch then follows the folder's path to
// what it names now. The server compares the file's identity and reloads
// only when it differs.

#include <sys/inotify.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace vireo::tag_server {

class StubWatch {
 public:
  // Watches the folder of `stub` and that folder's parent; `on_change` runs
  // on the io_context for each event that names the stub's file or the
  // folder. `say` tells the operator when the watch falls back to less
  // (the parent cannot be watched, or the folder is gone). Throws
  // tools::ToolError when inotify cannot watch the folder.
  StubWatch(boost::asio::io_context& io, const std::filesystem::path& stub,
            std::function<void()> on_change, std::function<void(const std::string&)> say);
  void Stop();

 private:
  void Read();
  // Watches the folder's path as it is now; false when there is none.
  bool WatchFolder();

  boost::asio::posix::stream_descriptor stream_;
  std::filesystem::path folder_;
  std::string folder_name_;
  std::string name_;
  int folder_watch_ = -1;
  int parent_watch_ = -1;
  std::function<void()> on_change_;
  std::function<void(const std::string&)> say_;
  alignas(inotify_event) std::array<char, 16 * 1024> events_;
};

}  // namespace vireo::tag_server
