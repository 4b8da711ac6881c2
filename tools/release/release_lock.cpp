/*
 * Holds an exclusive flock on build_dir/release.lock for as long as the ReleaseLock lives.
 */
#include "tools/release/release_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/release/release_error.h"

namespace vireo::release {

ReleaseLock::ReleaseLock(const std::string& build_dir) {
  std::error_code made;
  std::filesystem::create_directories(build_dir, made);
  // Beside release/, which each release removes whole.
  const std::string path = build_dir + "/release.lock";
  // O_NOFOLLOW refuses a symbolic link at the lock's path. O_CLOEXEC keeps programs started by the
  // release from inheriting the descriptor.
  file_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (file_.get() < 0) {
    throw ReleaseError("cannot open the release lock " + path + ": " + std::strerror(errno));
  }
  // A non-blocking try comes first, so the waiting message is printed only when another release
  // really holds the lock.
  if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) {
    throw ReleaseError("cannot lock " + path + ": " + std::strerror(errno));
  }
  std::fprintf(stderr, "corvane-release: waiting for another release in %s to end\n",
               build_dir.c_str());
  int locked;
  // A blocking wait that a signal interrupts is started again.
  do {
    locked = ::flock(file_.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) throw ReleaseError("cannot lock " + path + ": " + std::strerror(errno));
}

}  // namespace vireo::release
