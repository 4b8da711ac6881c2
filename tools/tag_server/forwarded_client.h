#pragma once
// Which client a request came from when it came through proxies: the
// addresses a proxy adds to Forwarded or X-Forwarded-For, read from the
// nearest hop outwards for as long as each hop is a trusted proxy. What a
// client writes into the field itself lies further out than what the trusted
// proxies add, so it is never read as long as a proxy stands between.

#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>

#include "tools/tag_server/address_range.h"

namespace vireo::tag_server {

// The field the trusted proxies write; the other one is never read, for a
// proxy passes on what a client sent in a field it does not write itself.
enum class ForwardedField { kXForwardedFor, kForwarded };

// The client of `request`, received from `peer`: `peer` itself unless it is
// in `trusted_proxies`; else the hops of `field` (all its lines, in order)
// from the last one back, up to the first address that is no trusted proxy,
// or the first hop when all are. A hop that is no address (malformed, or
// "unknown" and hidden names in Forwarded) ends the walk: the client is then
// the trusted hop that passed it on.
boost::asio::ip::address ForwardedClient(
    const boost::beast::http::request_header<>& request, ForwardedField field,
    const boost::asio::ip::address& peer, const std::vector<AddressRange>& trusted_proxies);

// One hop's node as proxies write it: "192.0.2.1", "192.0.2.1:8080",
// "2001:db8::1", "[2001:db8::1]" or "[2001:db8::1]:8080". False for anything
// else.
bool ParseForwardedNode(std::string_view node, boost::asio::ip::address* address);

}  // namespace vireo::tag_server
