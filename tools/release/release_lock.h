#pragma once
// One release at a time in a build folder. Every release empties the folder's
// release/ reports and rebuilds the stub in its custom-stub trees: a second
// release started meanwhile (another terminal, the 32-bit and the 64-bit test
// suites side by side) would wipe the first one's files under it. It waits
// for the first to end instead.

#include <string>

#include "tools/common/file_descriptor.h"

namespace vireo::release {

class ReleaseLock {
 public:
  // Takes the lock of `build_dir`, made if need be, saying on standard error
  // that it waits when another release holds it. Throws ReleaseError when
  // the lock's file cannot be opened or locked.
  explicit ReleaseLock(const std::string& build_dir);

 private:
  tools::FileDescriptor file_;  // the lock goes with the descriptor
};

}  // namespace vireo::release
