/*
 * Reads a token PIN from a file, standard input or an environment variable, with a file taking
 * precedence; it returns an empty string when neither source is named. Files that others can read
 * are refused. One trailing line ending is stripped, and an empty or multi-line result is refused.
 */
#include "tools/release/pin_source.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/file_descriptor.h"
#include "tools/release/release_error.h"

namespace vireo::release {
namespace {

// A PIN, or a passphrase of a key service, is far shorter.
constexpr size_t kMaxPinBytes = 4096;

std::string ReadAll(int fd, const std::string& what) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw ReleaseError("cannot read the PIN from " + what + ": " + std::strerror(errno));
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
    // The limit is checked after each append, so at most one 512-byte chunk beyond it is held
    // before the throw.
    if (text.size() > kMaxPinBytes) throw ReleaseError("the PIN in " + what + " is too long");
  }
  return text;
}

std::string ReadPinFile(const std::string& path) {
  if (path == "-") return ReadAll(STDIN_FILENO, "standard input");
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal; the regular-file
  // check below refuses devices, pipes and directories anyway.
  tools::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    throw ReleaseError("cannot open the PIN file '" + path + "': " + std::strerror(errno));
  }
  struct stat status;
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ReleaseError("the PIN file '" + path + "' is not a regular file");
  }
  // As ssh treats a private key: a secret others can read is no secret.
  if (status.st_mode & (S_IRWXG | S_IRWXO)) {
    std::string who = "all users";
    // When only group bits are set, the message names the group, or its numeric id when the group
    // is unknown.
    if (!(status.st_mode & S_IRWXO)) {
      const struct group* group = getgrgid(status.st_gid);
      who = "the members of its group " +
            (group ? "'" + std::string(group->gr_name) + "'" : std::to_string(status.st_gid));
    }
    throw ReleaseError("the PIN file '" + path + "' is open to " + who +
                       " (chmod 600 it, or give the PIN on standard input)");
  }
  return ReadAll(file.get(), "'" + path + "'");
}

}  // namespace

std::string ReadPin(const std::string& file, const std::string& environment) {
  std::string pin;
  std::string source;
  if (!file.empty()) {
    pin = ReadPinFile(file);
    source = file == "-" ? "standard input" : "'" + file + "'";
  } else if (!environment.empty()) {
    const char* value = getenv(environment.c_str());
    if (!value) throw ReleaseError("the environment variable " + environment + " is not set");
    pin = value;
    // The variable is removed once read, so the process's environment no longer holds the PIN.
    unsetenv(environment.c_str());
    source = "the environment variable " + environment;
  } else {
    return {};
  }
  // Only one trailing LF or CRLF is removed: "abc\r\n" becomes "abc", while "abc\n\n" keeps one
  // newline and is refused as spanning more than one line.
  if (!pin.empty() && pin.back() == '\n') pin.pop_back();
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.empty()) throw ReleaseError("the PIN in " + source + " is empty");
  if (pin.find_first_of("\r\n") != std::string::npos) {
    throw ReleaseError("the PIN in " + source + " spans more than one line");
  }
  return pin;
}

}  // namespace vireo::release
