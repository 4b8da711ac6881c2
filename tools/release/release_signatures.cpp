/*
 * Maps --nest to the hashes signed with, in signing order, and names that list for the summary.
 */
#include "tools/release/release_signatures.h"

namespace vireo::release {

std::vector<std::string> SignatureHashes(bool nest) {
  return nest ? std::vector<std::string>{"sha1", "sha256"} : std::vector<std::string>{"sha256"};
}

std::string DescribeSignatures(const std::vector<std::string>& hashes) {
  // Two hashes can only come from --nest (sha1, sha256).
  return hashes.size() == 2 ? "SHA-1 with a nested SHA-256" : "SHA-256";
}

}  // namespace vireo::release
