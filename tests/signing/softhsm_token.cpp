/*
 * Builds a working SoftHSM2 token and a small certificate hierarchy for it in a given folder,
 * driving pkcs11-tool and openssl as child processes. The constructor runs in a fixed order: it
 * writes the SoftHSM2 configuration and sets the environment variables, initialises the token and
 * its user PIN, generates the key pairs on the token and exports their public halves, has openssl
 * certify those public halves, and finally writes the certificates back onto the token. Each step
 * needs files or token state that the step before it made. Any tool that exits nonzero stops
 * construction with a std::runtime_error, and the destructor clears only the environment, leaving
 * every file in the folder.
 */
#include "tests/signing/softhsm_token.h"

#include <stdlib.h>

#include <stdexcept>
#include <vector>

#include "tests/signing/signing_tools.h"
#include "tests/support/file_bytes.h"

namespace vireo::test {
namespace {

namespace fs = std::filesystem;

// Used only by the constructor's pkcs11-tool calls, which log in as security officer to initialise
// the token and set its user PIN.
constexpr char kSoPinVariable[] = "CORVANE_TEST_TOKEN_SO_PIN";

// Turns a failed run into an exception: any nonzero status throws, with the status and stderr
// followed by stdout in the message, so the tool's own complaint comes first.
void Require(const ProcessResult& result, const std::string& what) {
  if (result.status != 0) {
    throw std::runtime_error(what + " failed (" + std::to_string(result.status) +
                             "): " + result.err + result.out);
  }
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

// The module path is fixed when the tests are built, through the CORVANE_SOFTHSM2_MODULE
// definition.
std::string SoftHsmToken::Module() { return CORVANE_SOFTHSM2_MODULE; }

// For example, KeyUri("stray") gives "pkcs11:token=corvane-test;object=stray;type=private"; the
// key is chosen by label, not by id.
std::string SoftHsmToken::KeyUri(const std::string& object) {
  return std::string("pkcs11:token=") + kLabel + ";object=" + object + ";type=private";
}

SoftHsmToken::SoftHsmToken(const fs::path& folder)
    : folder_(folder),
      root_(folder / "root.pem"),
      chain_(folder / "chain.pem"),
      ec_chain_(folder / "ec-chain.pem"),
      colleague_chain_(folder / "colleague-chain.pem"),
      foreign_(folder / "foreign.pem") {
  // SoftHSM2 stores tokens in this folder, so it has to exist before the configuration below
  // points at it.
  fs::create_directories(folder / "tokens");
  WriteText(folder / "softhsm2.conf", "directories.tokendir = " + (folder / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // Set with overwrite, so a SOFTHSM2_CONF inherited from the test runner is replaced for this
  // process and every program started after this line.
  setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  setenv(kPinVariable, kPin, 1);
  setenv(kSoPinVariable, "so-PIN 8765", 1);

  const std::string user_pin = std::string("env:") + kPinVariable;
  const std::string so_pin = std::string("env:") + kSoPinVariable;
  // Every call gets --module prepended so it uses this SoftHSM2 library, and runs in `folder`; the
  // arguments are taken by value, so the insert changes only this copy.
  const auto tool = [&](std::vector<std::string> arguments, const char* what) {
    arguments.insert(arguments.begin(), {"--module", Module()});
    Require(RunProgram(CORVANE_PKCS11_TOOL, arguments, folder), what);
  };
  // Slot index 0 is the free slot a fresh token folder offers; every later call finds the token by
  // its label instead.
  tool({"--init-token", "--slot-index", "0", "--label", kLabel, "--so-pin", so_pin},
       "pkcs11-tool --init-token");
  // The security officer logs in to set the user PIN, which every later login uses.
  tool({"--token-label", kLabel, "--login", "--login-type", "so", "--so-pin", so_pin,
        "--init-pin", "--pin", user_pin},
       "pkcs11-tool --init-pin");
  // Generated on the token: sensitive, never extractable.
  const struct {
    const char* label;
    const char* id;
    const char* type;
  } keys[] = {{"signer", "01", "rsa:2048"},
              {"stray", "02", "rsa:2048"},
              {"ec-signer", "03", "EC:prime256v1"},
              {"colleague", "04", "rsa:2048"}};
  // The ids 01 to 04 are what later link each key to the certificate written with the same id;
  // "stray" never gets one.
  for (const auto& key : keys) {
    tool({"--token-label", kLabel, "--login", "--pin", user_pin, "--keypairgen", "--key-type",
          key.type, "--label", key.label, "--id", key.id, "--usage-sign", "--sensitive"},
         "pkcs11-tool --keypairgen");
  }
  // Each public key is read out as DER into LABEL-public.der, so that openssl can certify a key
  // whose private half stays on the token.
  for (const auto& key : keys) {
    tool({"--token-label", kLabel, "--login", "--pin", user_pin, "--read-object", "--type",
          "pubkey", "--id", key.id, "-o",
          (folder / (std::string(key.label) + "-public.der")).string()},
         "pkcs11-tool --read-object");
  }

  const auto openssl = [&](const std::vector<std::string>& arguments, const char* what) {
    Require(RunProgram(CORVANE_OPENSSL, arguments, folder), what);
  };
  // A trailing slash, so file names can be appended directly, as in f + "root-key.pem".
  const std::string f = folder.string() + "/";
  WriteText(folder / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
  WriteText(folder / "signer.ext",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=codeSigning\n");
  // The root is self-signed, and its key stays in an unencrypted file (-nodes) outside the token.
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj",
           "/CN=Corvane token test root", "-keyout", f + "root-key.pem", "-out", root_.string()},
          "openssl req (root)");
  openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
           "/CN=Corvane token test intermediate", "-keyout", f + "intermediate-key.pem", "-out",
           f + "intermediate.csr"},
          "openssl req (intermediate)");
  // The intermediate is signed by the root, and ca.ext makes it a CA that may sign certificates.
  openssl({"x509", "-req", "-in", f + "intermediate.csr", "-CA", root_.string(), "-CAkey",
           f + "root-key.pem", "-days", "30", "-sha256", "-extfile", f + "ca.ext", "-out",
           f + "intermediate.pem"},
          "openssl x509 (intermediate)");
  // Converts the three public keys that get certificates to PEM for -force_pubkey; "stray" is
  // skipped.
  for (const char* key : {"signer", "ec-signer", "colleague"}) {
    openssl({"pkey", "-pubin", "-inform", "DER", "-in", f + key + "-public.der", "-out",
             f + key + "-public.pem"},
            "openssl pkey");
  }
  // Certifies a public key whose private key openssl never holds: -force_pubkey puts the given key
  // in a certificate signed by the intermediate with the code-signing extensions from signer.ext.
  const auto issue = [&](const std::string& subject, const std::string& public_key,
                         const std::string& out) {
    openssl({"x509", "-new", "-subj", subject, "-force_pubkey", public_key, "-CA",
             f + "intermediate.pem", "-CAkey", f + "intermediate-key.pem", "-days", "30",
             "-sha256", "-extfile", f + "signer.ext", "-out", out},
            "openssl x509 (signer)");
  };
  issue("/CN=Corvane token test signer", f + "signer-public.pem", f + "signer.pem");
  issue("/CN=Corvane token test EC signer", f + "ec-signer-public.pem", f + "ec-signer.pem");
  issue("/CN=Corvane token test colleague", f + "colleague-public.pem", f + "colleague.pem");
  // This key is generated in a file and never put on the token, so the certificate issued for it
  // matches no key there.
  openssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
           f + "foreign-key.pem"},
          "openssl genpkey");
  openssl({"pkey", "-in", f + "foreign-key.pem", "-pubout", "-out", f + "foreign-public.pem"},
          "openssl pkey -pubout");
  issue("/CN=Corvane token test stranger", f + "foreign-public.pem", foreign_.string());

  const std::vector<uint8_t> intermediate = ReadFileBytes(f + "intermediate.pem");
  // Each chain is the leaf's PEM followed by the intermediate's, joined byte for byte; the root is
  // left out.
  for (const auto& [leaf, out] : {std::pair{"signer", chain_}, std::pair{"ec-signer", ec_chain_},
                                  std::pair{"colleague", colleague_chain_}}) {
    std::vector<uint8_t> chain = ReadFileBytes(f + leaf + ".pem");
    chain.insert(chain.end(), intermediate.begin(), intermediate.end());
    WriteFileBytes(out, chain);
  }

  // Each entry is "label:id"; the intermediate's id 10 matches no key on the token.
  for (const char* certificate :
       {"signer:01", "ec-signer:03", "colleague:04", "intermediate:10"}) {
    // For example, "ec-signer:03" splits at the colon into the label "ec-signer" and the id "03".
    const std::string label = std::string(certificate).substr(0, std::string(certificate).find(':'));
    const std::string id = std::string(certificate).substr(label.size() + 1);
    openssl({"x509", "-in", f + label + ".pem", "-outform", "DER", "-out", f + label + ".der"},
            "openssl x509 -outform DER");
    tool({"--token-label", kLabel, "--login", "--pin", user_pin, "--write-object",
          f + label + ".der", "--type", "cert", "--label", label, "--id", id},
         "pkcs11-tool --write-object");
  }
}

// Only the three variables are removed; the token and its files stay in the folder.
SoftHsmToken::~SoftHsmToken() {
  unsetenv(kPinVariable);
  unsetenv(kSoPinVariable);
  unsetenv("SOFTHSM2_CONF");
}

}  // namespace vireo::test
