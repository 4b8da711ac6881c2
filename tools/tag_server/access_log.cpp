#include "tools/tag_server/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/tool_error.h"
#include "tools/tag_server/http_date.h"

namespace vireo::tag_server {

namespace {

// Long enough for any tag the stub takes; a request line is cut earlier.
constexpr size_t kMaxLoggedRequestLine = 2048;
constexpr size_t kMaxLoggedField = 256;
// Lines waiting for a slow log: a few thousand requests' worth.
constexpr size_t kMaxQueuedBytes = 1 << 20;

std::string Escaped(std::string_view text, size_t limit) {
  std::string out;
  const size_t shown = text.size() > limit ? limit : text.size();
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c > 0x7E) {
      char code[8];
      std::snprintf(code, sizeof(code), "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}

std::string Quoted(std::string_view text, size_t limit) {
  return text.empty() ? "-" : "\"" + Escaped(text, limit) + "\"";
}

}  // namespace

std::string FormatAccessLine(const AccessRecord& record) {
  char numbers[96];
  std::snprintf(numbers, sizeof(numbers), " %u %llu", record.status,
                static_cast<unsigned long long>(record.body_bytes));
  char time[32];
  std::snprintf(time, sizeof(time), " time=%.4f", record.seconds);
  return Escaped(record.client, kMaxLoggedField) + " - - [" + FormatLogTime(record.when) + "] \"" +
         Escaped(record.request_line, kMaxLoggedRequestLine) + "\"" + numbers +
         " tag=" + Quoted(record.tag, kMaxLoggedRequestLine) +
         " range=" + Quoted(record.range, kMaxLoggedField) + time;
}

namespace {

// Opens `path` for appending without waiting on it: a FIFO without a reader
// fails at once, and anything that is not a regular file is refused. -1,
// with `problem` set, when it cannot be had.
int OpenLogFile(const std::string& path, std::string* problem) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0 && errno != ENXIO) {
    *problem = "cannot open the access log " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat about;
  if (fd < 0 || ::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    if (fd >= 0) ::close(fd);
    *problem = "the access log " + path + " is not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  return fd;
}

}  // namespace

AccessLog::AccessLog(const std::string& path)
    : path_(path == "-" ? "" : path),
      writer_(path_.empty() ? STDOUT_FILENO : [&] {
        std::string problem;
        const int fd = OpenLogFile(path_, &problem);
        if (fd < 0) throw tools::ToolError(problem);
        return fd;
      }(), !path_.empty(), kMaxQueuedBytes) {}

std::string AccessLog::Reopen() {
  if (path_.empty()) return "";
  std::string problem;
  const int fd = OpenLogFile(path_, &problem);
  if (fd < 0) return problem;
  writer_.SwitchTo(fd);
  return "";
}

void AccessLog::Write(const AccessRecord& record) { writer_.Write(FormatAccessLine(record) + "\n"); }

}  // namespace vireo::tag_server
