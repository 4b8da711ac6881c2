#pragma once
// A release signed on another machine, in two runs: --prepare builds the
// stub and hands over the data to sign with a manifest of who must sign and
// what to run; --attach takes the signatures back, each of which must sign
// exactly that data and be made by that signer, and time-stamps them.

#include <string>
#include <vector>

#include "tools/release/prepared_release.h"
#include "tools/release/release_folders.h"
#include "tools/release/release_options.h"

namespace vireo::release {

// Builds the stub and writes the prepared folder (options.prepare).
void Prepare(const ReleaseOptions& options, const ReleaseFolders& folders,
             const std::string& work);

// Attaches the signatures made from a prepared folder to its stub, into
// work/attached-HASH.exe; each must sign exactly the data prepared from that
// stub, by the signer the manifest names. Returns the manifest: the hashes,
// in their order, the processor and the signer.
PreparedRelease AttachPrepared(const ReleaseOptions& options, const std::string& ca,
                               const std::string& work);

// Has the authority countersign every signature of `input` into `output`.
void TimeStampAttached(const ReleaseOptions& options, const std::vector<std::string>& hashes,
                       const std::string& input, const std::string& output,
                       const std::string& work);

}  // namespace vireo::release
