/*
 * Signs the stub once per requested hash, each pass reading the previous pass's output so that
 * later signatures nest inside the first. It then extracts the final signature and checks its
 * signer against the identities the Signer expects. Each signing step leaves its report in the
 * work folder, and that report is shown when the step fails.
 */
#include "tools/release/one_step_signing.h"

#include <filesystem>

#include "tools/common/file_io.h"
#include "tools/release/release_console.h"
#include "tools/release/release_error.h"
#include "tools/release/release_signatures.h"
#include "tools/release/run_program.h"
#include "tools/release/signed_content.h"
#include "tools/release/signing_commands.h"

namespace vireo::release {

namespace fs = std::filesystem;

void SignInOneStep(const ReleaseOptions& options, const Signer& signer,
                   const std::vector<std::string>& hashes, const std::string& label,
                   const std::string& work) {
  Say("signing" + label + " with " + DescribeSignatures(hashes) +
      (options.timestamp.empty() ? "" : ", time-stamped by " + options.timestamp) +
      (signer.test_certificate.empty() ? "" : " (TEST CERTIFICATE — not for distribution)"));
  std::string input = work + "/unsigned.exe";
  bool nested = false;
  for (const std::string& hash : hashes) {
    const std::string signed_file = work + "/signed-" + hash + ".exe";
    const Command argv =
        SignCommand(hash, nested, signer.sign_args, options.timestamp, input, signed_file);
    const std::string report = work + "/sign-" + hash + ".txt";
    // A signer with a secret, such as a token PIN, has it fed through the program's input rather
    // than its arguments.
    const int status = signer.has_secret ? RunProgramWithInput(argv, signer.secret, report)
                                         : RunProgram(argv, report);
    if (status != 0) {
      ShowReport(report);
      throw ReleaseError("osslsigncode could not sign" + (label.empty() ? " the stub" : label) +
                         " with " + hash +
                         (options.timestamp.empty() ? ""
                                                    : " (is the time-stamping authority " +
                                                          options.timestamp + " reachable?)"));
    }
    // Chaining the input this way makes the first hash the outer signature and nests each later
    // one inside it.
    input = signed_file;
    nested = true;
  }
  // copy_file throws if signed.exe already exists, so the work folder must not still hold one.
  fs::copy_file(input, work + "/signed.exe");

  // The signature must name a certificate it was given, whatever the
  // signing program made of the options.
  const std::string signature = work + "/signed-signature.der";
  if (RunProgram(ExtractSignatureCommand(work + "/signed.exe", signature), "/dev/null") != 0) {
    throw ReleaseError("cannot extract the signature of" + (label.empty() ? " the stub" : label));
  }
  const SignerIdentity used = SignerOf(
      ReadSignedContent(tools::ReadWholeFile(signature), "the signature"), "the signature");
  for (const SignerIdentity& expected : signer.expected) {
    // Matching any one expected identity is enough; with an empty expected list, the throw below
    // is always reached.
    if (used == expected) return;
  }
  // substr(1) drops the label's leading character so that it can open the sentence.
  throw ReleaseError((label.empty() ? std::string("the stub") : label.substr(1)) +
                     " was signed by " + Describe(used) +
                     ", not by the certificate given to sign with");
}

}  // namespace vireo::release
