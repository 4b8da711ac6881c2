/*
 * Wraps an OpenSSL EVP digest context: the constructor starts SHA-256, Add feeds pieces in order,
 * and FinishHex closes the context once and hex-encodes the digest with LowercaseHex.
 */
#include "tools/common/sha256.h"

#include "tools/common/text.h"
#include "tools/common/tool_error.h"

namespace vireo::tools {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw ToolError("cannot start a SHA-256 digest");
  }
}

void Sha256::Add(const void* bytes, size_t size) {
  // Empty pieces skip the OpenSSL call entirely, so a null pointer with size 0 is accepted.
  if (size != 0 && EVP_DigestUpdate(context_.get(), bytes, size) != 1) {
    throw ToolError("SHA-256 digest failed");
  }
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
    throw ToolError("SHA-256 digest failed");
  }
  return LowercaseHex(digest, length);
}

}  // namespace vireo::tools
