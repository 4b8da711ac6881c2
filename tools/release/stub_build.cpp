#include "tools/release/stub_build.h"

#include <vector>

#include "tools/common/file_io.h"
#include "tools/release/release_console.h"
#include "tools/release/release_error.h"
#include "tools/release/run_program.h"

namespace vireo::release {

namespace fs = std::filesystem;

std::string StubLabel(StubArch arch, size_t stubs) {
  if (arch == StubArch::kX86 && stubs == 1) return "";
  return std::string(" the ") + DescribeStubArch(arch) + " stub";
}

std::string StubWork(const std::string& work, StubArch arch) {
  if (arch == StubArch::kX86) return work;
  const std::string folder = work + "/" + StubArchName(arch);
  fs::create_directories(folder);
  return folder;
}


std::string ReadBuildInputs(const fs::path& file) {
  std::error_code missing;
  return fs::is_regular_file(file, missing) ? ReadText(file.string()) : std::string();
}

std::string BuildStub(const ReleaseFolders& folders, const std::string& payload, StubArch arch,
                      const std::string& out) {
  // The build folders of ./build.sh stub, named here so that their record of
  // the build's inputs can be read.
  const std::string tree = folders.build_dir + (arch == StubArch::kX86 ? "/custom-stub"
                                                                        : "/custom-stub-x64");
  std::vector<std::string> argv = {folders.build_sh, "stub", "--payload", payload, "--out", out,
                                   "--build-dir", tree};
  // The 32-bit stub is built with the command it always was.
  if (arch != StubArch::kX86) argv.insert(argv.end(), {"--arch", StubArchName(arch)});
  if (RunProgram(argv) != 0) {
    throw ReleaseError(std::string("the ") + DescribeStubArch(arch) + " stub's build failed");
  }
  // Signing, tagging and the checks take either format, so a build that
  // gave the other processor's stub would pass them all.
  if (!ImageIsFor(tools::ReadWholeFile(out), arch)) {
    throw ReleaseError(std::string("the stub build gave no ") + DescribeStubArch(arch) +
                       " image");
  }
  return ReadBuildInputs(fs::path(tree) / kBuildInputsName);
}

}  // namespace vireo::release
