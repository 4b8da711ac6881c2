#include "tools/release/stub_verification.h"

#include <cstdio>

#include "tools/common/file_io.h"
#include "tools/release/pe_checksum_check.h"
#include "tools/release/release_console.h"
#include "tools/release/release_error.h"
#include "tools/release/run_program.h"
#include "tools/release/signing_commands.h"
#include "tools/tagger/stub_tag_lookup.h"
#include "tools/tagger/tag_commands.h"

namespace vireo::release {

std::string PrivateCaHint(const std::string& ca) {
  return ca.empty() ? " (a certificate from a private CA needs its root named with --ca FILE)"
                    : " (against the root in " + ca + ")";
}

namespace {

// sbverify of the tagged stub `tagged` (`stub` names it in messages),
// against `ca`, or without one against the signer's own certificate, so
// that only the image hash counts.
void CheckBySections(const std::string& tagged, const std::string& ca, const std::string& stub,
                     const std::string& work) {
  std::string anchor = ca;
  if (anchor.empty()) {
    // Trusted through the system's bundle: sbverify takes one certificate,
    // so the image hash is checked against the signer's own.
    if (RunProgram(ExtractSignatureCommand(tagged, work + "/signature.der"), "/dev/null") != 0) {
      throw ReleaseError("cannot extract the stub's signature");
    }
    if (RunProgram({"openssl", "pkcs7", "-inform", "DER", "-in", work + "/signature.der",
                    "-print_certs", "-out", work + "/signer.pem"}) != 0) {
      throw ReleaseError("cannot read the stub's signature");
    }
    anchor = work + "/signer.pem";
  }
  const std::string sbverify_report = work + "/sbverify.txt";
  // Without a root of ours the chain may not build: only the hash counts then.
  if (RunProgram({"sbverify", "--cert", anchor, tagged}, sbverify_report) != 0 && !ca.empty()) {
    ShowReport(sbverify_report);
    throw ReleaseError("sbverify rejects " + stub);
  }
  if (SectionVerifierReportsHashFailure(ReadText(sbverify_report))) {
    ShowReport(sbverify_report);
    throw ReleaseError("sbverify, which hashes by the section table, rejects " + stub);
  }
}

}  // namespace

CheckedStub TagAndVerify(const ReleaseOptions& options, const std::string& ca,
                         const std::vector<std::string>& hashes, StubArch arch,
                         const std::string& label, const std::string& work) {
  Say("tagging" + label);
  const std::string tagged = work + "/tagged.exe";
  const tagger::TagResult result =
      tagger::SetTag(tools::ReadWholeFile(work + "/signed.exe"), options.tag);
  tools::WriteFileAtomically(tagged, result.file, work + "/signed.exe");
  std::printf("%s: tag set (%zu bytes, room for %zu)%s\n", tagged.c_str(), options.tag.size(),
              result.record_area, result.carriers_removed ? ", replacing the earlier tag" : "");

  Say("verifying" + label);
  const std::string the_stub =
      label.empty() ? "the stub" : std::string("the ") + DescribeStubArch(arch) + " stub";
  const std::string stub = "the tagged" + the_stub.substr(3);
  const std::string verify_report = work + "/verify.txt";
  if (RunProgram(VerifyCommand(ca, options.tsa_ca, tagged), verify_report) != 0) {
    ShowReport(verify_report);
    throw ReleaseError(stub + "'s signature does not verify" + PrivateCaHint(ca));
  }
  CheckedStub checked{arch, options.OutFor(arch), tools::ReadWholeFile(tagged), {}, "sbverify", ""};
  const PeChecksumCheck checksum = CheckPeChecksum(checked.bytes);
  if (!checksum.matches()) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "holds 0x%08X, its bytes sum to 0x%08X", checksum.stored,
                  checksum.computed);
    throw ReleaseError(stub + "'s PE checksum is wrong (it " + numbers + ")");
  }
  checked.verified = ReadSignatureVerifierReport(ReadText(verify_report));
  const int verified_count = static_cast<int>(hashes.size());
  if (checked.verified.verified_signatures != verified_count) {
    throw ReleaseError(stub + " does not carry " + std::to_string(verified_count) +
                       " verified signature(s) (see " + verify_report + ")");
  }
  if (!options.timestamp.empty() && (checked.verified.time_stamp_failed ||
                                     checked.verified.time_stamps_verified != verified_count)) {
    throw ReleaseError(
        "not every signature's time stamp verifies (a private time-stamping authority needs its "
        "root named with --tsa-ca FILE; see " +
        verify_report + ")");
  }

  // A second verifier, which hashes the image by its section table as the
  // format describes where osslsigncode hashes the file from end to end: a
  // malformed section table shows only here. It checks SHA-256 signatures
  // alone, so a SHA-1 first signature (--nest) is left to osslsigncode.
  if (hashes.size() == 1) {
    CheckBySections(tagged, ca, stub, work);
  } else {
    checked.second_check = "no sbverify (it checks SHA-256 first signatures only)";
  }

  const tagger::StubTag read_back = tagger::ReadTagAsStub(checked.bytes);
  if (read_back.status != tagger::StubTagStatus::kFound) {
    throw ReleaseError(the_stub + " would find no tag");
  }
  if (read_back.tag != options.tag) {
    throw ReleaseError(the_stub + " would read the tag '" + read_back.tag + "'");
  }
  return checked;
}

}  // namespace vireo::release
