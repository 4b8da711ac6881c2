/*
 * Decides who signs and what the finished signature must name. ChooseSigner tries the sources in a
 * fixed order: a PKCS#11 key URI, then a PKCS#12 file, then a certificate with a key file, then a
 * throwaway test certificate it creates on demand. The result is a Signer holding osslsigncode's
 * signer arguments, a password or PIN to send through standard input, and the expected identities.
 * PreparedSigner uses the same sources for a preparation, and SignerOf reads the actual signer
 * back from a signature.
 */
#include "tools/release/signer_choice.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "tools/release/pin_source.h"
#include "tools/release/pkcs11_engine.h"
#include "tools/release/pkcs11_key_uri.h"
#include "tools/release/release_console.h"
#include "tools/release/release_error.h"
#include "tools/release/run_program.h"
#include "tools/release/token_signer.h"

namespace vireo::release {
namespace {

namespace fs = std::filesystem;

// Restores the umask on every way out.
class ScopedUmask {
 public:
  // umask returns the mask it replaced, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The throwaway test certificate in `folder`, made afresh when missing or
// expiring within a day.
Signer TestSigner(const std::string& folder) {
  const std::string certificate = folder + "/cert.pem";
  const std::string key = folder + "/key.pem";
  std::error_code error;
  // The test certificate is remade when either file is missing or the certificate expires within
  // the next 86400 seconds, which is one day. The error_code overload makes a filesystem error
  // count as a missing file instead of throwing.
  if (!fs::is_regular_file(certificate, error) || !fs::is_regular_file(key, error) ||
      RunProgram({"openssl", "x509", "-checkend", "86400", "-noout", "-in", certificate},
                 "/dev/null") != 0) {
    Say("making a throwaway TEST CERTIFICATE — not for distribution (" + folder + ")");
    fs::create_directories(folder);
    int status;
    {
      // Only the owner reads the key.
      ScopedUmask owner_only(077);
      status = RunProgram({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt",
                           "rsa_keygen_bits:3072", "-out", key});
    }
    // The certificate is requested only from a key that was generated successfully.
    if (status == 0) {
      status = RunProgram({"openssl", "req", "-x509", "-key", key, "-sha256", "-days", "365",
                           "-subj", "/CN=Corvane TEST CERTIFICATE - not for distribution",
                           "-addext", "extendedKeyUsage=codeSigning", "-out", certificate});
    }
    if (status != 0) throw ReleaseError("openssl could not make the test certificate");
  }
  Signer signer;
  signer.sign_args = {"-certs", certificate, "-key", key};
  signer.test_certificate = certificate;
  signer.expected = CertificatesIn(certificate);
  return signer;
}

}  // namespace

Signer ChooseSigner(const ReleaseOptions& options, const std::string& test_certificate_folder,
                    const std::string& work) {
  Signer signer;
  if (options.KeyIsOnToken()) {
    Say("checking the key on the token");
    CheckPkcs11EngineInstalled();
    signer.secret = ReadPin(options.pin_file, options.pin_env);
    // An empty PIN means no -login or -readpass options are added to the signer arguments.
    signer.has_secret = !signer.secret.empty();
    Pkcs11KeyUri key_uri(options.key);
    const TokenSigner token = CheckTokenSigner(options.pkcs11_module, key_uri, signer.secret,
                                               options.cert, work + "/token-chain.pem");
    // osslsigncode's PKCS#11 engine finds the key by the same URI; the PIN
    // reaches it through a pipe (-readpass -), never its command line.
    signer.sign_args = {"-pkcs11module", options.pkcs11_module, "-certs", token.chain_file,
                        "-key", options.key};
    if (signer.has_secret) {
      signer.sign_args.insert(signer.sign_args.end(), {"-login", "-readpass", "-"});
    }
    signer.key = "key '" + token.key + "' on token '" + token.token + "' (" +
                 options.pkcs11_module + "), certificate chain from " +
                 (token.chain_from_token ? "the token" : options.cert);
    std::printf("key '%s' on token '%s' signs for the certificate from %s\n", token.key.c_str(),
                token.token.c_str(), token.chain_from_token ? "the token" : options.cert.c_str());
    // The first certificate of the chain file is taken as the key's own certificate.
    signer.expected = {CertificatesIn(token.chain_file).front()};
  } else if (!options.pfx.empty()) {
    signer.sign_args = {"-pkcs12", options.pfx};
    // The password is needed here already, because reading the certificate means opening the
    // PKCS#12 file.
    signer.expected = {Pkcs12CertificateIn(options.pfx, options.pass)};
  } else if (!options.cert.empty()) {
    signer.sign_args = {"-certs", options.cert, "-key", options.key};
    signer.expected = CertificatesIn(options.cert);
  } else {
    signer = TestSigner(test_certificate_folder);
  }
  // The password reaches osslsigncode through a pipe, not its command line.
  if (options.pass_given) {
    signer.sign_args.insert(signer.sign_args.end(), {"-readpass", "-"});
    signer.secret = options.pass;
    signer.has_secret = true;
  }
  return signer;
}

std::optional<SignerIdentity> PreparedSigner(const ReleaseOptions& options,
                                             const std::string& test_certificate_folder,
                                             const std::string& work) {
  // --signer-cert takes precedence over a token, and only the first certificate in that file is
  // pinned.
  if (!options.signer_cert.empty()) return CertificatesIn(options.signer_cert).front();
  // For a token key, the full token check runs, including reading the PIN, just to learn the
  // certificate the key signs for.
  if (options.KeyIsOnToken()) return ChooseSigner(options, test_certificate_folder, work).expected.front();
  // Without either option, the prepared release names no signer.
  return std::nullopt;
}

std::string Describe(const SignerIdentity& signer) {
  return "'" + signer.subject + "' (certificate sha256 " + signer.sha256 + ")";
}

SignerIdentity SignerOf(const SignedContent& signature, const std::string& what) {
  // Only the first certificate is returned, even when the signature carries several.
  if (signature.signer_certificates.empty()) {
    throw ReleaseError(what + " does not carry its signer's certificate");
  }
  return signature.signer_certificates.front();
}

}  // namespace vireo::release
