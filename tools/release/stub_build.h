#pragma once
// The stub a release signs, built from the payload with build.sh's stub
// command for one processor, and the labels and folders each processor's
// steps use.

#include <cstddef>
#include <filesystem>
#include <string>

#include "tools/release/release_folders.h"
#include "tools/release/stub_arch.h"

namespace vireo::release {

// " the 64-bit (PE32+, x64) stub" in the steps' headings, where a run makes
// more than the 32-bit stub alone; "" where it makes just that, as before
// there was a choice.
std::string StubLabel(StubArch arch, size_t stubs);

// The folder a stub's steps work in: work itself for the 32-bit stub,
// work/x64 for the 64-bit one, so that --arch both keeps both sets of reports.
std::string StubWork(const std::string& work, StubArch arch);

// What a stub's build folder records of the SDK and toolchain it was built
// with (build-inputs.txt), for the summary.
constexpr char kBuildInputsName[] = "build-inputs.txt";

// The build inputs recorded in `file`; "" when there is none.
std::string ReadBuildInputs(const std::filesystem::path& file);

// Builds the stub for `arch` from `payload` into `out`; returns its build
// inputs. Throws ReleaseError when the build fails or gives another
// processor's image.
std::string BuildStub(const ReleaseFolders& folders, const std::string& payload, StubArch arch,
                      const std::string& out);

}  // namespace vireo::release
