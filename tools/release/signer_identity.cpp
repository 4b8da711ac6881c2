/*
 * Turns certificates into SignerIdentity values: the SHA-256 of the DER encoding, which is what
 * equality compares, plus the RFC 2253 subject. Certificates are read from a PEM or DER file, or
 * from a PKCS#12 file opened with a password. Each reader throws ReleaseError when it finds no
 * certificate.
 */
#include "tools/release/signer_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <memory>
#include <vector>

#include "tools/common/file_io.h"
#include "tools/common/openssl_owner.h"
#include "tools/common/sha256.h"
#include "tools/release/release_error.h"

namespace vireo::release {

using tools::OpenSslOwner;

SignerIdentity IdentityOf(X509* certificate) {
  SignerIdentity identity;
  // The certificate is encoded in two passes: first to get its size, then into a buffer of that
  // size.
  const int size = i2d_X509(certificate, nullptr);
  if (size <= 0) throw ReleaseError("a certificate that cannot be encoded");
  std::vector<unsigned char> der(static_cast<size_t>(size));
  unsigned char* next = der.data();
  i2d_X509(certificate, &next);
  tools::Sha256 digest;
  digest.Add(der.data(), der.size());
  identity.sha256 = digest.FinishHex();
  OpenSslOwner<BIO> text(BIO_new(BIO_s_mem()));
  // If printing the subject fails, it is left empty. The identity still carries its hash, which is
  // all that comparison uses.
  if (text && X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                 XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    if (data && length > 0) identity.subject.assign(data, static_cast<size_t>(length));
  }
  return identity;
}

std::vector<SignerIdentity> CertificatesIn(const std::string& path) {
  const std::vector<uint8_t> bytes = tools::ReadWholeFile(path);
  std::vector<SignerIdentity> found;
  OpenSslOwner<BIO> input(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  // The loop ends when PEM reading returns null; at the end of the text that also leaves an error
  // queued, which the next line clears.
  while (OpenSslOwner<X509> certificate{PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)}) {
    found.push_back(IdentityOf(certificate.get()));
  }
  ERR_clear_error();  // the end of the PEM text
  // Tried only when no PEM certificate was found, and then as exactly one DER certificate.
  if (found.empty()) {
    const unsigned char* next = bytes.data();
    OpenSslOwner<X509> certificate(d2i_X509(nullptr, &next, static_cast<long>(bytes.size())));
    if (certificate) found.push_back(IdentityOf(certificate.get()));
  }
  if (found.empty()) throw ReleaseError("'" + path + "' holds no certificate");
  return found;
}

SignerIdentity Pkcs12CertificateIn(const std::string& path, const std::string& password) {
  const std::vector<uint8_t> bytes = tools::ReadWholeFile(path);
  const unsigned char* next = bytes.data();
  OpenSslOwner<PKCS12> pkcs12(d2i_PKCS12(nullptr, &next, static_cast<long>(bytes.size())));
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  // PKCS12_parse may have set the key or certificate before failing, so both are handed to owners
  // that free them before the throw.
  if (!pkcs12 ||
      PKCS12_parse(pkcs12.get(), password.c_str(), &key, &certificate, nullptr) != 1 ||
      !certificate) {
    OpenSslOwner<EVP_PKEY> owned_key(key);
    OpenSslOwner<X509> owned_certificate(certificate);
    throw ReleaseError("cannot read the certificate in the PKCS#12 file '" + path +
                       "' (is --pass right?)");
  }
  OpenSslOwner<EVP_PKEY> owned_key(key);
  OpenSslOwner<X509> owned_certificate(certificate);
  // The key was only needed to open the file; its owner frees it on return.
  return IdentityOf(certificate);
}

}  // namespace vireo::release
