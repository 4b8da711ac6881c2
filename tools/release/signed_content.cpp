/*
 * Parses a DER PKCS#7 signature and re-encodes the content it signs, so that content can be
 * compared byte for byte. It also counts the signers and records the certificates among those the
 * signature carries.
 */
#include "tools/release/signed_content.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <memory>

#include "tools/common/openssl_owner.h"
#include "tools/release/release_error.h"

namespace vireo::release {
SignedContent ReadSignedContent(const std::vector<uint8_t>& der, const std::string& what) {
  const unsigned char* next = der.data();
  tools::OpenSslOwner<PKCS7> pkcs7(
      d2i_PKCS7(nullptr, &next, static_cast<long>(der.size())));
  // Rejects trailing bytes after the structure (next must stop exactly at the end), anything that
  // is not signedData, and signedData with no content.
  if (!pkcs7 || next != der.data() + der.size() || !PKCS7_type_is_signed(pkcs7.get()) ||
      !pkcs7->d.sign || !pkcs7->d.sign->contents) {
    throw ReleaseError(what + " is not a PKCS#7 signature in DER");
  }
  SignedContent read;
  // This is a two-pass encoding: the first call returns the size, and the second fills the buffer.
  const int size = i2d_PKCS7(pkcs7->d.sign->contents, nullptr);
  if (size <= 0) throw ReleaseError(what + " carries no signed content");
  read.content.resize(static_cast<size_t>(size));
  unsigned char* out = read.content.data();
  i2d_PKCS7(pkcs7->d.sign->contents, &out);
  const STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(pkcs7.get());
  // A missing signer-info stack counts as zero signers.
  read.signers = signers ? sk_PKCS7_SIGNER_INFO_num(signers) : 0;
  if (read.signers > 0) {
    // Borrowed from the signature's own certificates: only the stack is freed.
    STACK_OF(X509)* found = PKCS7_get0_signers(pkcs7.get(), nullptr, 0);
    if (found) {
      for (int i = 0; i < sk_X509_num(found); ++i) {
        read.signer_certificates.push_back(IdentityOf(sk_X509_value(found, i)));
      }
      sk_X509_free(found);
    } else {
      // No matching certificates leaves signer_certificates empty, so SignerOf later throws. The
      // error is cleared so it does not outlive this call.
      ERR_clear_error();
    }
  }
  return read;
}

}  // namespace vireo::release
