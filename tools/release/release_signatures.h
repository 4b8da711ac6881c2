#pragma once
// The signatures a release carries, by their hashes in the order they go in:
// SHA-256 alone, or with --nest SHA-1 first and SHA-256 nested in it.

#include <string>
#include <vector>

namespace vireo::release {

std::vector<std::string> SignatureHashes(bool nest);

// "SHA-256", or "SHA-1 with a nested SHA-256".
std::string DescribeSignatures(const std::vector<std::string>& hashes);

}  // namespace vireo::release
