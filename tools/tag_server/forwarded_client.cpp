/*
 * Finds the address a request came from when it passed through trusted proxies. ForwardedClient
 * joins every line of the chosen field with commas and splits the list into hops with
 * SplitOutsideQuotes. It then walks the hops from the last one back for as long as the current
 * client is in trusted_proxies. For each hop it takes a node: ForwardedFor picks the "for"
 * parameter of a Forwarded element, and an X-Forwarded-For hop is its trimmed text.
 * ParseForwardedNode turns that node into an address, and the first hop that yields none stops the
 * walk, leaving the last accepted address as the client.
 */
#include "tools/tag_server/forwarded_client.h"

#include <optional>
#include <string>

#include "tools/common/text.h"

namespace vireo::tag_server {

using tools::Trim;
using tools::EqualsIgnoringCase;

namespace ip = boost::asio::ip;
namespace http = boost::beast::http;

namespace {

// Accepts one to five ASCII digits whose value is at most 65535. Five digits cannot overflow
// unsigned, so "65536" is caught by the final check, and "00080" passes.
bool IsPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// `text` cut at each `separator` outside quoted strings (when `quotes`); none
// when a quoted string does not end.
std::optional<std::vector<std::string_view>> SplitOutsideQuotes(std::string_view text,
                                                                 char separator,
                                                                 bool quotes = true) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside a quoted string a backslash skips the byte after it, so \" does not end the string.
    // With `quotes` false nothing is ever quoted, and a backslash is ordinary.
    if (quoted && c == '\\') {
      ++i;
    } else if (quotes && c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return std::nullopt;
  // The text after the last separator is always a part, so "a,,b" gives "a", "" and "b", and empty
  // text gives one empty part.
  parts.push_back(text.substr(start));
  return parts;
}

// The node of a Forwarded element's "for" parameter, unquoted; none when the
// element has no "for", has two, or is not made of parameters.
std::optional<std::string> ForwardedFor(std::string_view element) {
  // Splitting on ';' outside quotes keeps a quoted value such as for="a;b" in one pair.
  const auto pairs = SplitOutsideQuotes(element, ';');
  if (!pairs) return std::nullopt;
  std::optional<std::string> node;
  for (std::string_view pair : *pairs) {
    pair = Trim(pair);
    const size_t equals = pair.find('=');
    // A pair without '=' (an empty element, or a trailing ';') makes the whole element unusable,
    // not just that pair.
    if (equals == std::string_view::npos) return std::nullopt;
    // Parameter names compare without ASCII case, so FOR= and For= count as "for".
    if (!EqualsIgnoringCase(pair.substr(0, equals), "for")) continue;
    if (node) return std::nullopt;
    std::string_view value = pair.substr(equals + 1);
    std::string unquoted;
    if (!value.empty() && value.front() == '"') {
      if (value.size() < 2 || value.back() != '"') return std::nullopt;
      // The quotes are dropped, and each backslash keeps only the byte after it. For example, the
      // value "[2001:db8::1]:80" in quotes becomes [2001:db8::1]:80.
      value = value.substr(1, value.size() - 2);
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unquoted.push_back(value[i]);
      }
    } else {
      unquoted = std::string(value);
    }
    node = std::move(unquoted);
  }
  return node;
}

}  // namespace

bool ParseForwardedNode(std::string_view node, ip::address* address) {
  // A scope names an interface of the proxy's host, not a client.
  if (node.empty() || node.find('%') != std::string_view::npos) return false;
  std::string_view host = node;
  bool bracketed = false;
  // In "[2001:db8::1]:8080" the host is "2001:db8::1" and the rest ":8080" must pass IsPort.
  // Anything after ']' other than nothing or ':' and a port fails.
  if (node.front() == '[') {
    const size_t close = node.find(']');
    if (close == std::string_view::npos) return false;
    host = node.substr(1, close - 1);
    const std::string_view rest = node.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
    bracketed = true;
  } else if (node.find(':') == node.rfind(':') && node.find(':') != std::string_view::npos) {
    // One colon: an IPv4 address and its port.
    const size_t colon = node.find(':');
    if (!IsPort(node.substr(colon + 1))) return false;
    host = node.substr(0, colon);
  }
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(std::string(host), error);
  if (error || (bracketed && !parsed.is_v6())) return false;
  *address = Unmapped(parsed);
  return true;
}

ip::address ForwardedClient(const http::request_header<>& request, ForwardedField field,
                            const ip::address& peer,
                            const std::vector<AddressRange>& trusted_proxies) {
  // The peer goes through Unmapped just as each parsed hop does in ParseForwardedNode, so both
  // reach trusted_proxies the same way.
  ip::address client = Unmapped(peer);
  if (!AnyContains(trusted_proxies, client)) return client;
  // Several lines of one field are one list, in their order.
  const std::string_view name =
      field == ForwardedField::kForwarded ? "Forwarded" : "X-Forwarded-For";
  std::string list;
  const auto lines = request.equal_range(name);
  for (auto line = lines.first; line != lines.second; ++line) {
    if (!list.empty()) list += ',';
    list.append(line->value().data(), line->value().size());
  }
  if (list.empty()) return client;
  // X-Forwarded-For holds bare nodes; Forwarded's quoted strings may hold commas.
  const auto hops = field == ForwardedField::kForwarded ? SplitOutsideQuotes(list, ',')
                                                        : SplitOutsideQuotes(list, ',', false);
  // An unterminated quote in Forwarded discards the whole field and leaves the peer as the client.
  if (!hops) return client;
  for (size_t i = hops->size(); i-- > 0 && AnyContains(trusted_proxies, client);) {
    std::string node;
    if (field == ForwardedField::kForwarded) {
      const auto found = ForwardedFor(Trim((*hops)[i]));
      if (!found) break;
      node = *found;
    } else {
      node = std::string(Trim((*hops)[i]));
    }
    ip::address hop;
    if (!ParseForwardedNode(node, &hop)) break;
    client = hop;
  }
  return client;
}

}  // namespace vireo::tag_server
