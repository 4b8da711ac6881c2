/*
 * Builds osslsigncode argument vectors for signing, extracting the signed data and the signature,
 * attaching a signature, adding a time stamp, and verifying; they are run elsewhere. Optional
 * parts are added only when given, and the input and output always come last.
 */
#include "tools/release/signing_commands.h"

namespace vireo::release {

Command SignCommand(const std::string& hash, bool nested, const std::vector<std::string>& signer,
                    const std::string& timestamp, const std::string& in, const std::string& out) {
  Command argv = {"osslsigncode", "sign"};
  // -nest adds this signature inside the one the input already carries, so the SHA-1 pass must run
  // first.
  if (nested) argv.push_back("-nest");
  argv.insert(argv.end(), {"-h", hash, "-n", kSignatureDescription});
  // The Signer's arguments are copied as they are, for example {"-pkcs12", file} or {"-certs",
  // chain, "-key", uri}.
  argv.insert(argv.end(), signer.begin(), signer.end());
  if (!timestamp.empty()) argv.insert(argv.end(), {"-ts", timestamp});
  argv.insert(argv.end(), {"-in", in, "-out", out});
  return argv;
}

Command ExtractDataCommand(const std::string& hash, const std::string& in,
                           const std::string& out) {
  return {"osslsigncode", "extract-data", "-h", hash, "-in", in, "-out", out};
}

Command ExtractSignatureCommand(const std::string& in, const std::string& out) {
  return {"osslsigncode", "extract-signature", "-in", in, "-out", out};
}

Command AttachSignatureCommand(const std::string& signature, const std::string& hash,
                               bool nested, const std::string& ca, const std::string& in,
                               const std::string& out) {
  Command argv = {"osslsigncode", "attach-signature"};
  if (nested) argv.push_back("-nest");
  argv.insert(argv.end(), {"-sigin", signature, "-h", hash});
  // With an empty ca, -CAfile is left out and osslsigncode uses its default trust.
  if (!ca.empty()) argv.insert(argv.end(), {"-CAfile", ca});
  argv.insert(argv.end(), {"-in", in, "-out", out});
  return argv;
}

Command AddTimeStampCommand(const std::string& timestamp, size_t index, const std::string& in,
                            const std::string& out) {
  // The index is passed to osslsigncode as decimal text.
  return {"osslsigncode", "add", "-ts", timestamp, "-index", std::to_string(index),
          "-in", in, "-out", out};
}

Command VerifyCommand(const std::string& ca, const std::string& tsa_ca, const std::string& in) {
  Command argv = {"osslsigncode", "verify"};
  // Each trust file is passed only when given; an empty one leaves osslsigncode's default.
  if (!ca.empty()) argv.insert(argv.end(), {"-CAfile", ca});
  if (!tsa_ca.empty()) argv.insert(argv.end(), {"-TSA-CAfile", tsa_ca});
  argv.insert(argv.end(), {"-in", in});
  return argv;
}

}  // namespace vireo::release
