#pragma once
// Who signs a release: the signer the options name (a key file, a PKCS#12
// file, a key on a token, or the throwaway test certificate), checked before
// anything is built, with the certificates its signature may name; and who
// may sign a release prepared for another machine.

#include <optional>
#include <string>
#include <vector>

#include "tools/release/release_options.h"
#include "tools/release/signed_content.h"
#include "tools/release/signer_identity.h"

namespace vireo::release {

struct Signer {
  std::vector<std::string> sign_args;  // osslsigncode's signer options
  std::string test_certificate;        // the throwaway certificate; "" for a real signer
  // The password or PIN, for osslsigncode's standard input (-readpass -).
  std::string secret;
  bool has_secret = false;
  std::string key;  // where the key is, for the summary; "" for a key file
  // The certificates the signature may name as its signer: the one the key
  // signs for, or those of a chain file given with a key file (osslsigncode
  // takes the one that matches the key).
  std::vector<SignerIdentity> expected;
};

// The signer of a one-step release, checked before anything is built: for a
// key on a token its module, token, PIN, key and certificate. Without one,
// the test certificate kept in `test_certificate_folder` (made afresh when
// missing or expiring within a day). `work` takes the token's chain.
Signer ChooseSigner(const ReleaseOptions& options, const std::string& test_certificate_folder,
                    const std::string& work);

// Who may sign a prepared release: the certificate --signer-cert names, or
// the token's for its key; none when neither was given.
std::optional<SignerIdentity> PreparedSigner(const ReleaseOptions& options,
                                             const std::string& test_certificate_folder,
                                             const std::string& work);

// "'SUBJECT' (certificate sha256 HEX)", for messages.
std::string Describe(const SignerIdentity& signer);

// Who made `signature`: its first signer's certificate. Throws ReleaseError
// naming `what` when the signature does not carry it.
SignerIdentity SignerOf(const SignedContent& signature, const std::string& what);

}  // namespace vireo::release
