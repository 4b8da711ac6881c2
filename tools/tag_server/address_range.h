#pragma once
// An address range in CIDR notation ("10.0.0.0/8", "2001:db8::/32", or one
// address): which peers are trusted proxies.

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vireo::tag_server {

struct AddressRange {
  boost::asio::ip::address network;  // host bits cleared
  unsigned prefix = 0;               // bits that must match

  bool Contains(const boost::asio::ip::address& address) const;
};

bool AnyContains(const std::vector<AddressRange>& ranges, const boost::asio::ip::address& address);

// "ADDR/PREFIX" or "ADDR" (the one address); empty when it is neither, or
// the prefix is longer than the address. Host bits past the prefix are
// cleared, as routers read it.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// An IPv4 address that arrived as IPv6 (::ffff:a.b.c.d, on a socket listening
// on ::) as the IPv4 address it is, so that one range matches both.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

}  // namespace vireo::tag_server
