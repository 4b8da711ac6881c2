#pragma once
// Where a release works.

#include <string>

namespace vireo::release {

struct ReleaseFolders {
  std::string build_sh;   // the repository's build.sh, whose stub command builds the stub
  std::string build_dir;  // its build folder: release/ and release-test-certificate/ go there
};

}  // namespace vireo::release
