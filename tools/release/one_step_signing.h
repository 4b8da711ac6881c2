#pragma once
// A one-step release's signing: work/unsigned.exe signed into
// work/signed.exe with each of its hashes in turn, the later ones nested,
// time-stamped when asked; then the signature must name a certificate the
// signer was given.

#include <string>
#include <vector>

#include "tools/release/release_options.h"
#include "tools/release/signer_choice.h"

namespace vireo::release {

// `label` names the stub in headings and messages (see StubLabel). Throws
// ReleaseError, after the step's report, when a signature cannot be made or
// names another signer.
void SignInOneStep(const ReleaseOptions& options, const Signer& signer,
                   const std::vector<std::string>& hashes, const std::string& label,
                   const std::string& work);

}  // namespace vireo::release
