#pragma once
// A signed stub tagged and checked the way users' systems and the stub will:
// osslsigncode's verify (and its time stamps), sbverify by the section
// table for a SHA-256 first signature, the PE checksum, and the stub's own
// tag lookup reading the tag back.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/release/release_options.h"
#include "tools/release/stub_arch.h"
#include "tools/release/verifier_report.h"

namespace vireo::release {

// A stub that passed every check, waiting to be written.
struct CheckedStub {
  StubArch arch;
  std::string out;
  std::vector<uint8_t> bytes;
  SignatureVerifierReport verified;
  std::string second_check;  // what the summary says of sbverify
  std::string built_with;    // the build's inputs, a line each
};

// Tags work/signed.exe and checks the result with both verifiers, the PE
// checksum and the stub's own tag lookup, trusting `ca` ("" for the
// system's roots). Writes nothing outside work. Throws ReleaseError, after
// the failed step's report, naming what did not hold.
CheckedStub TagAndVerify(const ReleaseOptions& options, const std::string& ca,
                         const std::vector<std::string>& hashes, StubArch arch,
                         const std::string& label, const std::string& work);

// The advice a refusal gives when the chain may lack its root: only when
// none was named.
std::string PrivateCaHint(const std::string& ca);

}  // namespace vireo::release
