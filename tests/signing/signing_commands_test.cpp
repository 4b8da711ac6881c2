// The osslsigncode command lines a release runs, from what they act on: each
// option present only when asked for, in the order osslsigncode reads them.

#include "tools/release/signing_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vireo::release {
namespace {

// Each case compares a built command with the exact argument list it must equal, so any extra,
// missing or reordered argument fails the case.
TEST(SigningCommandsTest, EachCommandCarriesWhatItWasGivenAndNothingElse) {
  // The signer's arguments are passed through unchanged, placed after -n and before -ts, -in and
  // -out.
  const std::vector<std::string> key_file = {"-certs", "chain.pem", "-key", "key.pem"};
  // With -readpass "-", osslsigncode reads the PIN from its standard input, so the PIN is never on
  // the command line.
  const std::vector<std::string> token = {"-pkcs11module", "/usr/lib/softhsm/libsofthsm2.so",
                                          "-certs", "chain.pem", "-key",
                                          "pkcs11:token=t;object=k;type=private", "-login",
                                          "-readpass", "-"};
  // In the expected lists, -nest comes straight after the subcommand, an empty URL or root file
  // leaves its option out completely, and -in and -out always come last.
  const struct {
    const char* what;
    Command command;
    Command expected;
  } cases[] = {
      {"a first signature",
       SignCommand("sha256", false, key_file, "", "unsigned.exe", "signed.exe"),
       {"osslsigncode", "sign", "-h", "sha256", "-n", "CorvaneUpdateSetup", "-certs", "chain.pem",
        "-key", "key.pem", "-in", "unsigned.exe", "-out", "signed.exe"}},
      {"a nested, time-stamped signature through a token",
       SignCommand("sha256", true, token, "http://tsa.example/", "signed-sha1.exe",
                   "signed-sha256.exe"),
       {"osslsigncode", "sign", "-nest", "-h", "sha256", "-n", "CorvaneUpdateSetup",
        "-pkcs11module", "/usr/lib/softhsm/libsofthsm2.so", "-certs", "chain.pem", "-key",
        "pkcs11:token=t;object=k;type=private", "-login", "-readpass", "-", "-ts",
        "http://tsa.example/", "-in", "signed-sha1.exe", "-out", "signed-sha256.exe"}},
      {"the data to sign elsewhere", ExtractDataCommand("sha1", "unsigned.exe", "data-sha1.der"),
       {"osslsigncode", "extract-data", "-h", "sha1", "-in", "unsigned.exe", "-out",
        "data-sha1.der"}},
      {"the signature block", ExtractSignatureCommand("tagged.exe", "signature.der"),
       {"osslsigncode", "extract-signature", "-in", "tagged.exe", "-out", "signature.der"}},
      {"a first signature attached, trusting the system's roots",
       AttachSignatureCommand("signature-sha1.der", "sha1", false, "", "unsigned.exe",
                              "attached-sha1.exe"),
       {"osslsigncode", "attach-signature", "-sigin", "signature-sha1.der", "-h", "sha1", "-in",
        "unsigned.exe", "-out", "attached-sha1.exe"}},
      {"a nested one, against a root of our own",
       AttachSignatureCommand("signature-sha256.der", "sha256", true, "root.pem",
                              "attached-sha1.exe", "attached-sha256.exe"),
       {"osslsigncode", "attach-signature", "-nest", "-sigin", "signature-sha256.der", "-h",
        "sha256", "-CAfile", "root.pem", "-in", "attached-sha1.exe", "-out",
        "attached-sha256.exe"}},
      {"a time stamp for the second signature",
       AddTimeStampCommand("http://tsa.example/", 1, "in.exe", "out.exe"),
       {"osslsigncode", "add", "-ts", "http://tsa.example/", "-index", "1", "-in", "in.exe",
        "-out", "out.exe"}},
      {"verified against the system's roots", VerifyCommand("", "", "tagged.exe"),
       {"osslsigncode", "verify", "-in", "tagged.exe"}},
      {"verified against our roots, time stamps too",
       VerifyCommand("root.pem", "tsa-root.pem", "tagged.exe"),
       {"osslsigncode", "verify", "-CAfile", "root.pem", "-TSA-CAfile", "tsa-root.pem", "-in",
        "tagged.exe"}},
  };
  // SCOPED_TRACE names the case in any failure, because all the cases share this one comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.command, c.expected);
  }
}

}  // namespace
}  // namespace vireo::release
