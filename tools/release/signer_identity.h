#pragma once
// Who signs a release, as the release pins it: the SHA-256 of the signer's
// certificate (its DER), which no other certificate shares, whoever issued
// it; the subject is for people.

#include <string>
#include <vector>

#include <openssl/x509.h>

namespace vireo::release {

struct SignerIdentity {
  std::string sha256;   // 64 lowercase hex digits
  std::string subject;  // as RFC 2253 writes it

  bool operator==(const SignerIdentity& other) const { return sha256 == other.sha256; }
};

SignerIdentity IdentityOf(X509* certificate);

// The certificates in `path` (PEM, or one in DER), in their order: a chain
// has the signer's first. Throws ReleaseError when it holds none.
std::vector<SignerIdentity> CertificatesIn(const std::string& path);

// The certificate of the key in the PKCS#12 file `path`, opened with
// `password`. Throws ReleaseError when it cannot be read.
SignerIdentity Pkcs12CertificateIn(const std::string& path, const std::string& password);

}  // namespace vireo::release
