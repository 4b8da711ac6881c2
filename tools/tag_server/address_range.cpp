/*
 * Parses CIDR text into an AddressRange and tests peer addresses against it. ParseAddressRange
 * unmaps an IPv4-mapped IPv6 address, reads the optional prefix, and stores the network with its
 * host bits cleared by Masked. Contains unmaps the candidate the same way, masks it to the stored
 * prefix and compares bytes, so it matches exactly when the leading prefix bits agree. AnyContains
 * is true when any range in the list matches.
 */
#include "tools/tag_server/address_range.h"

#include <array>
#include <string>

namespace vireo::tag_server {

namespace ip = boost::asio::ip;

namespace {

// The address's bytes, network order: 4 for IPv4, 16 for IPv6.
template <size_t N>
std::array<unsigned char, N> Masked(std::array<unsigned char, N> bytes, unsigned prefix) {
  // Whole bytes inside the prefix are kept and later bytes are cleared. For prefix 20, bytes 0 and
  // 1 are kept. Byte 2 has first_bit 16 and keep 4, so its mask is 0xFF00 >> 4 = 0x0FF0, whose low
  // byte 0xF0 keeps its top four bits. Byte 3 gets keep 0 and is cleared.
  for (size_t i = 0; i < N; ++i) {
    const unsigned first_bit = static_cast<unsigned>(i) * 8;
    if (prefix >= first_bit + 8) continue;
    const unsigned keep = prefix > first_bit ? prefix - first_bit : 0;
    bytes[i] &= static_cast<unsigned char>(0xFF00u >> keep);
  }
  return bytes;
}

}  // namespace

ip::address Unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool AddressRange::Contains(const ip::address& address) const {
  const ip::address candidate = Unmapped(address);
  // This is checked after unmapping, so a mapped IPv4 peer can still match an IPv4 range, but no
  // IPv4 address ever matches an IPv6 range.
  if (candidate.is_v4() != network.is_v4()) return false;
  if (candidate.is_v4()) {
    return Masked(candidate.to_v4().to_bytes(), prefix) == network.to_v4().to_bytes();
  }
  return Masked(candidate.to_v6().to_bytes(), prefix) == network.to_v6().to_bytes();
}

bool AnyContains(const std::vector<AddressRange>& ranges, const ip::address& address) {
  for (const AddressRange& range : ranges) {
    if (range.Contains(address)) return true;
  }
  return false;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  const size_t slash = text.find('/');
  boost::system::error_code error;
  // With no slash, substr(0, npos) takes the whole text as the address.
  ip::address address = ip::make_address(std::string(text.substr(0, slash)), error);
  if (error) return std::nullopt;
  address = Unmapped(address);
  const unsigned bits = address.is_v4() ? 32 : 128;
  unsigned prefix = bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    // Refusing more than three digits keeps the accumulated value small enough that the check
    // against bits below cannot be fooled by overflow.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > bits) return std::nullopt;
  }
  AddressRange range;
  range.prefix = prefix;
  if (address.is_v4()) {
    range.network = ip::address_v4(Masked(address.to_v4().to_bytes(), prefix));
  } else {
    // A scope ("fe80::1%eth0") names an interface, not addresses: refused.
    if (address.to_v6().scope_id() != 0) return std::nullopt;
    range.network = ip::address_v6(Masked(address.to_v6().to_bytes(), prefix));
  }
  return range;
}

}  // namespace vireo::tag_server
