#pragma once
// SHA-256 of bytes given in pieces, as lowercase hex: what the packer's record
// and the tagging server's stub and ETag digests are made of.

#include <cstddef>
#include <string>

#include "tools/common/openssl_owner.h"

namespace vireo::tools {

class Sha256 {
 public:
  // Throws ToolError when the digest cannot be started.
  Sha256();

  // Throws ToolError when the digest fails.
  void Add(const void* bytes, size_t size);

  // The digest of everything added, as 64 lowercase hex digits; the object is
  // spent afterwards. Throws ToolError when the digest fails.
  std::string FinishHex();

 private:
  OpenSslOwner<EVP_MD_CTX> context_;
};

}  // namespace vireo::tools
