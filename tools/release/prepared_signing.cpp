/*
 * Carries out a release that is signed on another machine, over two runs. Prepare builds the stub
 * in `work` and has osslsigncode extract the data to sign for each hash. It then copies the stub,
 * the build inputs and the data files into the prepare folder and writes the manifest last.
 * AttachPrepared reads that manifest and checks the signer options, the stub's SHA-256, the
 * image's processor and the number of signatures. MatchSignatures then pairs each signature file
 * with the data it signs, and AttachPrepared attaches the signatures one after another.
 * TimeStampAttached adds a time stamp to each signature in the same chained way, and in both steps
 * each step's output in `work` becomes the next step's input.
 */
#include "tools/release/prepared_signing.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "tools/common/file_io.h"
#include "tools/release/release_console.h"
#include "tools/release/release_error.h"
#include "tools/release/release_signatures.h"
#include "tools/release/run_program.h"
#include "tools/release/signed_content.h"
#include "tools/release/signer_choice.h"
#include "tools/release/signing_commands.h"
#include "tools/release/stub_build.h"
#include "tools/release/stub_verification.h"

namespace vireo::release {

namespace fs = std::filesystem;

namespace {

// The path of this program, for the commands the manifest shows.
std::string ThisProgram() {
  // The error_code overload does not throw: where /proc/self/exe cannot be read, the bare program
  // name is printed instead.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("corvane-release") : self.string();
}

// Which prepared data each signature was made from, by the content it
// signs: the signature files in the order of `prepared.hashes`. Each must
// sign one data file exactly, no two the same one, and each be made by the
// signer the manifest names (when it names one).
std::vector<std::string> MatchSignatures(const ReleaseOptions& options,
                                         const PreparedRelease& prepared) {
  const fs::path folder = options.prepared;
  // Indexed like prepared.hashes, not like options.attach, so the order of the --attach arguments
  // does not matter.
  std::vector<std::string> by_hash(prepared.hashes.size());
  for (const std::string& signature_file : options.attach) {
    const SignedContent signature =
        ReadSignedContent(tools::ReadWholeFile(signature_file), "'" + signature_file + "'");
    // A file whose content matches but that holds no signer is refused before any matching takes
    // place.
    if (signature.signers == 0) throw ReleaseError("'" + signature_file + "' holds no signature");
    bool covered = false;
    // Each prepared data file is read and compared, in hash order, until one carries the same
    // signed content as this signature.
    for (size_t i = 0; i < prepared.hashes.size() && !covered; ++i) {
      const std::string data = (folder / DataFileName(prepared.hashes[i])).string();
      if (ReadSignedContent(tools::ReadWholeFile(data), "'" + data + "'").content !=
          signature.content) {
        continue;
      }
      // A second file that signs data already claimed is refused. AttachPrepared requires as many
      // files as hashes, so after this loop every slot is filled. For example, with hashes {sha1,
      // sha256}, two files that both sign the sha256 data stop here.
      if (!by_hash[i].empty()) {
        throw ReleaseError("'" + by_hash[i] + "' and '" + signature_file + "' both sign the " +
                           prepared.hashes[i] + " data");
      }
      by_hash[i] = signature_file;
      covered = true;
    }
    if (!covered) {
      throw ReleaseError("'" + signature_file + "' does not sign the prepared stub (it was made " +
                         "from other data than " + options.prepared + "'s)");
    }
    // Only a manifest that names a signer pins it. Without one, AttachPrepared goes ahead only
    // when --accept-any-trusted-signer is given.
    if (!prepared.signer_sha256.empty()) {
      const SignerIdentity used = SignerOf(signature, "'" + signature_file + "'");
      if (used.sha256 != prepared.signer_sha256) {
        throw ReleaseError("'" + signature_file + "' is signed by " + Describe(used) +
                           ", not by the signer the release was prepared for (certificate "
                           "sha256 " + prepared.signer_sha256 + ")");
      }
    }
  }
  return by_hash;
}

}  // namespace

void Prepare(const ReleaseOptions& options, const ReleaseFolders& folders,
             const std::string& work) {
  PreparedRelease prepared;
  prepared.hashes = SignatureHashes(options.nest);
  // ParseReleaseOptions lets --prepare through only with exactly one processor, so front() is that
  // processor.
  prepared.arch = options.arches.front();
  prepared.attach_command = ThisProgram();
  const std::optional<SignerIdentity> signer = PreparedSigner(options, folders.build_dir + "/release-test-certificate", work);
  if (signer) {
    prepared.signer_sha256 = signer->sha256;
    prepared.signer_subject = signer->subject;
  }
  // The stub is built under `work` with the manifest's default name, and is copied into the folder
  // only after the extraction has succeeded.
  const std::string stub = work + "/" + prepared.stub;
  const std::string inputs = BuildStub(folders, options.payload, prepared.arch, stub);
  Say("extracting the data to sign" + StubLabel(prepared.arch, 1) + " (" +
      DescribeSignatures(prepared.hashes) + ")");
  for (const std::string& hash : prepared.hashes) {
    const std::string report = work + "/extract-" + hash + ".txt";
    // Writes work/data-HASH.der. On a nonzero exit status, osslsigncode's report is shown before
    // the error.
    if (RunProgram(ExtractDataCommand(hash, stub, work + "/" + DataFileName(hash)), report) != 0) {
      ShowReport(report);
      throw ReleaseError("osslsigncode could not extract the data to sign with " + hash);
    }
  }
  // The digest that AttachPrepared compares the folder's stub against, to make sure it is the same
  // stub.
  prepared.stub_sha256 = FileSha256(stub);

  // The manifest goes last, once everything it names is in place: a folder
  // with a manifest is a whole preparation.
  const fs::path folder = options.prepare;
  fs::create_directories(folder);
  // Removing the old manifest first means that a run that stops part way leaves a folder without a
  // manifest. AttachPrepared refuses such a folder rather than reading an earlier manifest next to
  // replaced files.
  fs::remove(folder / kManifestName);
  tools::WriteFileAtomically(folder / prepared.stub, tools::ReadWholeFile(stub));
  // Beside the manifest, not in it: --attach repeats it in its summary.
  tools::WriteFileAtomically(folder / kBuildInputsName,
                             std::vector<uint8_t>(inputs.begin(), inputs.end()));
  for (const std::string& hash : prepared.hashes) {
    tools::WriteFileAtomically(folder / DataFileName(hash),
                               tools::ReadWholeFile(work + "/" + DataFileName(hash)));
  }
  // Absolute, as the tool's path: the attach line runs as printed from anywhere.
  const std::string manifest =
      FormatManifest(prepared, fs::absolute(folder).lexically_normal().string());
  tools::WriteFileAtomically(folder / kManifestName,
                             std::vector<uint8_t>(manifest.begin(), manifest.end()));

  Say("prepared for signing on another machine");
  std::printf("  stub:      %s (%s, sha256 %s)\n", (folder / prepared.stub).c_str(),
              DescribeStubArch(prepared.arch), prepared.stub_sha256.c_str());
  for (const std::string& hash : prepared.hashes) {
    std::printf("  to sign:   %s (%s)\n", (folder / DataFileName(hash)).c_str(), hash.c_str());
  }
  // Without a named signer, the summary warns what --attach will then require.
  if (signer) {
    std::printf("  signer:    %s, the only one --attach takes\n", Describe(*signer).c_str());
  } else {
    std::printf("  signer:    none named (--signer-cert FILE names one); --attach will take any "
                "signer a trusted root certified only with --accept-any-trusted-signer\n");
  }
  std::printf("  manifest:  %s (what to run on the signing machine, and --attach here)\n",
              (folder / kManifestName).c_str());
}

PreparedRelease AttachPrepared(const ReleaseOptions& options, const std::string& ca,
                               const std::string& work) {
  const fs::path folder = options.prepared;
  const std::string manifest_path = (folder / kManifestName).string();
  std::error_code missing;
  // With the error_code overload, a missing or unreadable manifest reads as false instead of
  // throwing.
  if (!fs::is_regular_file(manifest_path, missing)) {
    throw ReleaseError("'" + options.prepared + "' holds no " + kManifestName +
                       " (make it with --prepare)");
  }
  const PreparedRelease prepared = ParseManifest(ReadText(manifest_path), manifest_path);
  // This check and the next allow exactly one of two things: the manifest names a signer, or
  // --accept-any-trusted-signer is given, never both and never neither.
  if (prepared.signer_sha256.empty() && !options.accept_any_trusted_signer) {
    throw ReleaseError("the release prepared in " + options.prepared +
                       " names no signer, so a signature by any certificate a trusted root "
                       "issued would be taken: prepare it again with --signer-cert FILE, or "
                       "take that with --accept-any-trusted-signer");
  }
  if (!prepared.signer_sha256.empty() && options.accept_any_trusted_signer) {
    throw ReleaseError("the release prepared in " + options.prepared +
                       " names its signer: --accept-any-trusted-signer is for one that names "
                       "none");
  }
  const std::string stub = (folder / prepared.stub).string();
  if (!fs::is_regular_file(stub, missing)) throw ReleaseError("the prepared stub '" + stub + "' is missing");
  // The file must be byte for byte the stub that was prepared, since the signatures were made from
  // data extracted from it.
  if (FileSha256(stub) != prepared.stub_sha256) {
    throw ReleaseError("the prepared stub '" + stub + "' is not the one prepared (its SHA-256 " +
                       "differs from the manifest's)");
  }
  // The processor is the manifest's word; the summary repeats it.
  if (!ImageIsFor(tools::ReadWholeFile(stub), prepared.arch)) {
    throw ReleaseError("the prepared stub '" + stub + "' is no " + DescribeStubArch(prepared.arch) +
                       " image, which its manifest names");
  }
  // Count equality, together with MatchSignatures refusing two files for one hash, gives each hash
  // exactly one signature file.
  if (options.attach.size() != prepared.hashes.size()) {
    throw ReleaseError("the prepared stub takes " + std::to_string(prepared.hashes.size()) +
                       " signature(s) (" + DescribeSignatures(prepared.hashes) + "), not " +
                       std::to_string(options.attach.size()));
  }
  const std::vector<std::string> by_hash = MatchSignatures(options, prepared);

  Say("attaching " + DescribeSignatures(prepared.hashes) + " signature(s) made elsewhere" +
      (prepared.arch == StubArch::kX86 ? "" : " to" + StubLabel(prepared.arch, 1)));
  // The signatures are chained: with hashes {sha1, sha256}, the stub becomes
  // work/attached-sha1.exe, which becomes work/attached-sha256.exe. Here i > 0 marks every
  // signature after the first.
  std::string input = stub;
  for (size_t i = 0; i < prepared.hashes.size(); ++i) {
    const std::string& hash = prepared.hashes[i];
    const std::string attached = work + "/attached-" + hash + ".exe";
    const Command argv = AttachSignatureCommand(by_hash[i], hash, i > 0, ca, input, attached);
    const std::string report = work + "/attach-" + hash + ".txt";
    // osslsigncode writes its output even when the signature does not
    // verify: only its status counts.
    if (RunProgram(argv, report) != 0) {
      ShowReport(report);
      throw ReleaseError("the signature '" + by_hash[i] + "' does not verify on the prepared stub" +
                         PrivateCaHint(ca));
    }
    input = attached;
  }
  // Names the prepared stub's path, while the signed result is the last attached file in `work`.
  std::printf("%s: signed with %s\n", stub.c_str(), DescribeSignatures(prepared.hashes).c_str());
  return prepared;
}

void TimeStampAttached(const ReleaseOptions& options, const std::vector<std::string>& hashes,
                       const std::string& input, const std::string& output,
                       const std::string& work) {
  Say("time-stamping by " + options.timestamp);
  std::string from = input;
  // One osslsigncode run per signature, by index: time-stamped-0.exe, then time-stamped-1.exe,
  // each run reading the previous run's output.
  for (size_t index = 0; index < hashes.size(); ++index) {
    const std::string to = work + "/time-stamped-" + std::to_string(index) + ".exe";
    const std::string report = work + "/time-stamp-" + std::to_string(index) + ".txt";
    if (RunProgram(AddTimeStampCommand(options.timestamp, index, from, to), report) != 0) {
      ShowReport(report);
      throw ReleaseError("osslsigncode could not time-stamp the " + hashes[index] +
                         " signature (is the time-stamping authority " + options.timestamp +
                         " reachable?)");
    }
    from = to;
  }
  // With empty `hashes`, `input` is copied unchanged. With default options, copy_file throws
  // filesystem_error when `output` already exists.
  fs::copy_file(from, output);
}

}  // namespace vireo::release
