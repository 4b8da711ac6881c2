/*
 * Makes the release once its options are parsed. RunRelease holds the build folder's lock and
 * empties build_dir/release, which is shared by every step. It then does one of three things: for
 * a preparation it hands off to Prepare and ends; for an attach it collects one checked stub from
 * the prepared folder; otherwise it builds, signs, tags and verifies a stub for each requested
 * processor. Only after every stub has been checked are the output folders made and each file
 * written atomically. PrintSummary then reports from the checked stubs.
 */
#include "tools/release/release_run.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/release/one_step_signing.h"
#include "tools/release/prepared_signing.h"
#include "tools/release/release_console.h"
#include "tools/release/release_lock.h"
#include "tools/release/release_signatures.h"
#include "tools/release/signer_choice.h"
#include "tools/release/stub_build.h"
#include "tools/release/stub_verification.h"

namespace vireo::release {

namespace fs = std::filesystem;

namespace {

// What was released, on standard output, once every file is written.
void PrintSummary(const ReleaseOptions& options, const std::vector<CheckedStub>& checked,
                  const Signer& signer, const std::string& ca, const std::string& signatures,
                  const std::string& pinned) {
  // With --arch both there are two checked stubs, so the plural heading is used.
  Say(checked.size() == 1 ? "release stub ready" : "release stubs ready");
  for (const CheckedStub& stub : checked) {
    std::printf("  file:      %s (%ju bytes)\n", stub.out.c_str(),
                static_cast<uintmax_t>(fs::file_size(stub.out)));
    std::printf("  stub:      %s\n", DescribeStubArch(stub.arch));
    std::printf("  sha256:    %s\n", FileSha256(stub.out).c_str());
    // The heading is exactly 14 characters wide, the same as the %-14s field, so only the first
    // build-input line carries it. Later lines get 14 blank columns and line up under the first.
    const char* heading = "  built with: ";
    std::istringstream lines(stub.built_with);
    for (std::string line; std::getline(lines, line);) {
      std::printf("%-14s%s\n", heading, line.c_str());
      heading = "";
    }
  }
  // The signer, time stamp and second check are read from the last stub only, so checked must not
  // be empty here.
  const CheckedStub& last = checked.back();
  std::printf("  signed by: %s\n", last.verified.signer.c_str());
  std::printf("  signer:    %s\n", pinned.c_str());
  std::printf("  signature: %s\n", signatures.c_str());
  if (!signer.key.empty()) std::printf("  key:       %s\n", signer.key.c_str());
  if (!options.timestamp.empty()) {
    std::printf("  timestamp: %s (%s)\n", last.verified.time_stamp.c_str(),
                options.timestamp.c_str());
  } else {
    std::printf("  timestamp: none (the signature expires with the certificate)\n");
  }
  std::printf("  tag:       %s\n", options.tag.c_str());
  // Added only when a time-stamping authority was used; for example, --tsa-ca roots.pem adds ";
  // time stamps trusting roots.pem".
  const std::string time_stamp_trust =
      options.timestamp.empty()
          ? ""
          : "; time stamps trusting " +
                (options.tsa_ca.empty() ? std::string("the system CA bundle") : options.tsa_ca);
  std::printf("  verified:  osslsigncode verify (trusting %s%s), %s, corvane-tag get\n",
              ca.empty() ? "the system CA bundle" : ca.c_str(), time_stamp_trust.c_str(),
              last.second_check.c_str());
  // Printed only when no signer was given and ChooseSigner fell back to the throwaway certificate.
  if (!signer.test_certificate.empty()) {
    std::printf("\n  TEST CERTIFICATE — not for distribution: signed with the throwaway %s.\n",
                signer.test_certificate.c_str());
    std::printf("  Sign releases with --cert/--key or --pfx.\n");
  }
}

}  // namespace

void RunRelease(const ReleaseOptions& options, const ReleaseFolders& folders) {
  // The lock lives until RunRelease returns, including when a step throws, so it covers the writes
  // and the summary too.
  const ReleaseLock lock(folders.build_dir);
  const std::string work = folders.build_dir + "/release";
  // Leftovers from an earlier run are removed, so any report left after a failure belongs to this
  // run.
  fs::remove_all(work);
  fs::create_directories(work);
  if (options.mode == ReleaseMode::kPrepare) {
    // A preparation uses the work folder of the first requested processor only.
    Prepare(options, folders, StubWork(work, options.arches.front()));
    return;
  }

  // This is a copy, because the test certificate may replace an empty --ca below.
  std::string ca = options.ca;
  std::vector<std::string> hashes;
  Signer signer;
  // Every stub is checked before any is written: a refusal for one leaves
  // no output file for either.
  std::vector<CheckedStub> checked;
  std::string pinned;  // which signer was required, for the summary
  if (options.mode == ReleaseMode::kAttach) {
    const PreparedRelease prepared = AttachPrepared(options, ca, work);
    hashes = prepared.hashes;
    // The attached stub is named after the last hash. With --nest the hashes are sha1 then sha256,
    // so this is attached-sha256.exe.
    const std::string attached = work + "/attached-" + hashes.back() + ".exe";
    // Without a time-stamping authority, the attached stub becomes signed.exe unchanged; otherwise
    // TimeStampAttached writes signed.exe from it.
    if (options.timestamp.empty()) {
      fs::copy_file(attached, work + "/signed.exe");
    } else {
      TimeStampAttached(options, hashes, attached, work + "/signed.exe", work);
    }
    signer.key = "on another machine; signature(s) attached to the stub prepared in " +
                 options.prepared;
    pinned = prepared.signer_sha256.empty()
                 ? "any signer a trusted root certified (--accept-any-trusted-signer)"
                 : "certificate sha256 " + prepared.signer_sha256 +
                       ", the one the prepared release names";
    // The manifest names the processor; --out names the file.
    checked.push_back(
        TagAndVerify(options, ca, hashes, prepared.arch, StubLabel(prepared.arch, 1), work));
    // Nothing was built on this machine, so the build inputs come from the file the preparation
    // left in its folder.
    checked.back().built_with =
        ReadBuildInputs(fs::path(options.prepared) / kBuildInputsName);
  } else {
    hashes = SignatureHashes(options.nest);
    // Once for every stub: a token's PIN is read and checked once.
    signer = ChooseSigner(options, folders.build_dir + "/release-test-certificate", work);
    // When the throwaway certificate signs and no --ca was given, it becomes the root the
    // verifiers trust; otherwise the system bundle would reject it.
    if (!signer.test_certificate.empty() && ca.empty()) ca = signer.test_certificate;
    pinned = "a certificate given to sign with";
    // Each processor is built, signed, tagged and verified in its own StubWork folder. Its label
    // depends on how many processors were requested.
    for (const StubArch arch : options.arches) {
      const std::string stub_work = StubWork(work, arch);
      const std::string label = StubLabel(arch, options.arches.size());
      const std::string inputs =
          BuildStub(folders, options.payload, arch, stub_work + "/unsigned.exe");
      SignInOneStep(options, signer, hashes, label, stub_work);
      checked.push_back(TagAndVerify(options, ca, hashes, arch, label, stub_work));
      checked.back().built_with = inputs;
    }
  }
  const std::string signatures = DescribeSignatures(hashes);

  // Every output's folder first, so that one that cannot be made stops the
  // release before either file is written.
  for (const CheckedStub& stub : checked) {
    const fs::path out = stub.out;
    // An --out with no folder part goes to the current directory and needs nothing created.
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
  }
  // These writes happen only after every stub passed TagAndVerify, and only after every folder
  // exists.
  for (const CheckedStub& stub : checked) tools::WriteFileAtomically(stub.out, stub.bytes);

  // Runs only once every file is written; a throw above skips it.
  PrintSummary(options, checked, signer, ca, signatures, pinned);
}

}  // namespace vireo::release
