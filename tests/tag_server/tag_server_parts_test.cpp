// The server's text work on its own: download targets, byte ranges, the
// access log line, the command line's counts and the client behind a
// proxy, each against hostile input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tag_server/access_log.h"
#include "tools/tag_server/address_range.h"
#include "tools/tag_server/byte_range.h"
#include "tools/tag_server/download_request.h"
#include "tools/tag_server/forwarded_client.h"
#include "tools/tag_server/metrics_response.h"
#include "tools/tag_server/http_date.h"
#include "tools/tag_server/server_options.h"
#include "tools/common/tool_main.h"

namespace vireo::tag_server {
namespace {

// The served file name that each target is matched against.
constexpr char kName[] = "CorvaneUpdateSetup.exe";

TEST(DownloadTarget, AcceptedTargets) {
  struct Case {
    const char* target;
    const char* file_name;
    bool has_tag;
    std::string tag;
  };
  // The name matches without regard to case, extension included, and escapes in the path are
  // decoded before matching. In the query "+" is a space while %2B is a plus. A lone "?" means no
  // tag, while "tag" without "=" is an empty tag. Other parameters, even empty ones, are skipped.
  // An absolute URL is read by its path, and a referral suffix stays in file_name.
  const std::vector<Case> cases = {
      {"/CorvaneUpdateSetup.exe", "CorvaneUpdateSetup.exe", false, ""},
      {"/CorvaneUpdateSetup-ACS219.exe?tag=a%3Db", "CorvaneUpdateSetup-ACS219.exe", true, "a=b"},
      {"/corvaneupdatesetup-Spring-Sale.EXE?tag=x", "corvaneupdatesetup-Spring-Sale.EXE", true, "x"},
      {"/Corvane%55pdateSetup.exe?tag=a+b%2Bc", "CorvaneUpdateSetup.exe", true, "a b+c"},
      {"/CorvaneUpdateSetup.exe?", "CorvaneUpdateSetup.exe", false, ""},
      {"/CorvaneUpdateSetup.exe?tag", "CorvaneUpdateSetup.exe", true, ""},
      {"/CorvaneUpdateSetup.exe?x=%41&&tag=%22&y", "CorvaneUpdateSetup.exe", true, "\""},
      {"http://cdn.example/CorvaneUpdateSetup.exe?tag=t", "CorvaneUpdateSetup.exe", true, "t"},
      // An escape that ends the path or the query, and the shortest referral.
      {"/CorvaneUpdateSetup.ex%65?tag=a%3D", "CorvaneUpdateSetup.exe", true, "a="},
      {"/CorvaneUpdateSetup-A.exe", "CorvaneUpdateSetup-A.exe", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    DownloadRequest request;
    const TargetRefusal refusal = ParseDownloadTarget(c.target, kName, &request);
    EXPECT_EQ(refusal.status, 0u) << refusal.reason;
    EXPECT_EQ(request.file_name, c.file_name);
    EXPECT_EQ(request.has_tag, c.has_tag);
    EXPECT_EQ(request.tag, c.tag);
  }
}

TEST(DownloadTarget, RefusedTargets) {
  // 400 is for targets that cannot be read safely: no leading slash, broken escapes, a repeated
  // tag, dot segments even when encoded, a doubled dot, a backslash, an empty segment and control
  // bytes. 404 is for a well-formed target that names nothing served: another name, a URL without
  // a path, or an empty, spaced, non-ASCII or over-long referral.
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"", 400},
      {"*", 400},
      {"CorvaneUpdateSetup.exe", 400},
      {"/CorvaneUpdateSetup.exe?tag=%", 400},
      {"/CorvaneUpdateSetup.exe?tag=%4", 400},
      {"/CorvaneUpdateSetup.exe?tag=%4G", 400},
      {"/CorvaneUpdateSetup.exe?%ZZ=1", 400},
      {"/CorvaneUpdateSetup.exe?tag=a&tag=a", 400},
      {"/CorvaneUpdateSetup.exe%", 400},
      {"/..", 400},
      {"/../CorvaneUpdateSetup.exe", 400},
      {"/%2E%2E%2FCorvaneUpdateSetup.exe", 400},
      {"/x/../CorvaneUpdateSetup.exe", 400},
      {"/CorvaneUpdateSetup..exe", 400},
      {"/CorvaneUpdateSetup.exe%5C", 400},
      {"//CorvaneUpdateSetup.exe", 400},
      {"/CorvaneUpdateSetup.exe%0A", 400},
      {"/CorvaneUpdateSetup.exe%7F", 400},
      {"/", 404},
      {"/CorvaneUpdateSetup", 404},
      {"/CorvaneUpdateSetup.exe.exe", 404},
      {"/CorvaneUpdateSetup-.exe", 404},
      {"/CorvaneUpdateSetup-AB%20C.exe", 404},
      {"/CorvaneUpdateSetupX-ABC.exe", 404},
      {"/CorvaneUpdateSetup-" + std::string(33, 'A') + ".exe", 404},
      {"/CorvaneUpdateSetup-caf%C3%A9.exe", 404},
      {"http://cdn.example?tag=x", 404},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    DownloadRequest request;
    const TargetRefusal refusal = ParseDownloadTarget(target, kName, &request);
    EXPECT_EQ(refusal.status, status);
    // Every refusal carries a reason for the error body.
    EXPECT_FALSE(refusal.reason.empty());
  }
  DownloadRequest request;
  // Together with the 33-letter case above, this pins the referral limit at its edge.
  EXPECT_EQ(ParseDownloadTarget("/CorvaneUpdateSetup-" + std::string(32, 'A') + ".exe", kName,
                                &request)
                .status,
            0u)
      << "32 characters is the longest referral";
}

TEST(ByteRangeHeader, Cases) {
  using Kind = ByteRange::Kind;
  struct Case {
    const char* header;
    uint64_t size;
    Kind kind;
    uint64_t first, last;
  };
  // The unit name ignores case, and spaces are allowed around numbers. An end past the file, even
  // one too long for 64 bits, is cut to the last byte, and a suffix longer than the file covers
  // all of it. A start at the largest 64-bit value is unsatisfiable, as are -0 and any range of an
  // empty file. Reversed, multiple or malformed ranges are ignored and the whole file is sent.
  const std::vector<Case> cases = {
      {"bytes=0-0", 100, Kind::kPart, 0, 0},
      {"bytes=10-19", 100, Kind::kPart, 10, 19},
      {"bytes=90-", 100, Kind::kPart, 90, 99},
      {"bytes=90-1000", 100, Kind::kPart, 90, 99},
      {"bytes=-10", 100, Kind::kPart, 90, 99},
      {"bytes=-1000", 100, Kind::kPart, 0, 99},
      {"Bytes= 5 - 6 ", 100, Kind::kPart, 5, 6},
      {"bytes=99-99", 100, Kind::kPart, 99, 99},
      {"bytes=18446744073709551615-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=1-99999999999999999999999", 100, Kind::kPart, 1, 99},
      {"bytes=100-", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=20-10", 100, Kind::kWhole, 0, 0},
      {"bytes=0-1,3-4", 100, Kind::kWhole, 0, 0},
      {"bytes=a-b", 100, Kind::kWhole, 0, 0},
      {"bytes=-", 100, Kind::kWhole, 0, 0},
      {"bytes=5", 100, Kind::kWhole, 0, 0},
      {"bytes=+5-6", 100, Kind::kWhole, 0, 0},
      {"items=0-1", 100, Kind::kWhole, 0, 0},
      {"", 100, Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange range = ParseByteRange(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    // The offsets only mean something for a part.
    if (c.kind == Kind::kPart) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

TEST(AccessLine, RequestTextCannotForgeOrStretchALine) {
  AccessRecord record;
  record.client = "127.0.0.1";
  record.when = 0;
  // A quote, a backslash, a control byte and a byte above 127 each become \xHH, and so does the
  // newline in the tag, so request text cannot close its quotes or start a new log line.
  record.request_line = "GET /a\"b\\c\x01\xFF HTTP/1.1";
  record.status = 206;
  record.body_bytes = 10;
  record.tag = "x\ny";
  record.range = "bytes=0-9";
  record.seconds = 0.5;
  EXPECT_EQ(FormatAccessLine(record),
            "127.0.0.1 - - [01/Jan/1970:00:00:00 +0000] \"GET /a\\x22b\\x5Cc\\x01\\xFF HTTP/1.1\" "
            "206 10 tag=\"x\\x0Ay\" range=\"bytes=0-9\" time=0.5000");

  // A 100000-byte request line is cut and ends in "...", which keeps the whole line under 2300
  // bytes. An empty tag and an empty range print as a dash.
  record.request_line = std::string(100000, 'a');
  record.tag.clear();
  record.range.clear();
  const std::string line = FormatAccessLine(record);
  EXPECT_LT(line.size(), 2300u);
  EXPECT_NE(line.find("aaa...\" 206 10 tag=- range=- time="), std::string::npos) << line;
}

TEST(HttpDate, ReadsBackWhatItWritesAndNothingElse) {
  // Each time must come back unchanged from its own formatted text, including zero.
  for (const std::time_t time : {std::time_t{0}, std::time_t{784111777}, std::time_t{951782400},
                                 std::time_t{4102444799}}) {
    std::time_t parsed = -1;
    EXPECT_TRUE(ParseHttpDate(FormatHttpDate(time), &parsed)) << FormatHttpDate(time);
    EXPECT_EQ(parsed, time);
  }
  std::time_t parsed = 0;
  EXPECT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", &parsed));
  EXPECT_EQ(parsed, 784111777);
  // Only the form FormatHttpDate writes is read. The two obsolete forms, another zone or day name,
  // a trailing space, a one-digit day, impossible dates and times, and years before 1970 are all
  // refused.
  for (const char* text : {
           "Sunday, 06-Nov-94 08:49:37 GMT",  // the obsolete forms
           "Sun Nov  6 08:49:37 1994",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Dim, 06 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 08:49:37 GMT ",
           "Sun, 6 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nvo 1994 08:49:37 GMT",
           "Sun, 31 Feb 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 24:49:37 GMT",
           "Sun, 06 Nov 1994 08:4x:37 GMT",
           "Sun, 06 Nov 1969 08:49:37 GMT",
           "",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseHttpDate(text, &parsed));
  }
}

// A count is taken within its bounds, to the last digit: the edges of the
// bounds, and numbers too long to be one, which would wrap around 64 bits
// into a small number that passes.
TEST(ServeOptions, CountsAreTakenWithinTheirBounds) {
  const auto connections = [](const std::string& value) {
    return ParseServerOptions({"serve", "--stub", "s.exe", "--max-connections", value})
        .max_connections;
  };
  // 1 and 1000000 are the bounds. Leading zeros are read up to 12 digits, and the 13-digit
  // spelling of 1 is refused by its length alone. Empty text, an exponent and a sign are refused
  // too.
  EXPECT_EQ(connections("1"), 1u);
  EXPECT_EQ(connections("1000000"), 1000000u);
  EXPECT_EQ(connections("000000000001"), 1u);  // the longest count read: 12 digits
  for (const char* refused : {"0", "1000001", "0000000000001", "18446744073709551617", "", "1e3",
                              "-1"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(connections(refused), tools::UsageError);
  }
}

TEST(AddressRange, PrefixesMatchToTheBit) {
  struct Case {
    const char* range;
    const char* address;
    bool contained;
  };
  // Host bits after the prefix are cleared when the range is parsed, and an address without a
  // prefix is a single host. /0 matches every address of its own family only. An IPv4-mapped IPv6
  // address, as a peer appears on an IPv6 socket, matches an IPv4 range.
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "9.255.255.255", false},
      {"192.168.1.128/25", "192.168.1.128", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"192.168.1.7", "192.168.1.7", true},  // one address: /32
      {"192.168.1.7", "192.168.1.6", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits are cleared
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // no family matches the other
      {"127.0.0.1/32", "::ffff:127.0.0.1", true},  // IPv4 arriving on an IPv6 socket
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/128", "2001:db8::1", false},
      {"::/0", "2001:db8::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    const auto range = ParseAddressRange(c.range);
    ASSERT_TRUE(range);
    // make_address reads both families, so one table covers IPv4 and IPv6.
    EXPECT_EQ(range->Contains(boost::asio::ip::make_address(c.address)), c.contained);
  }
  // The longest prefixes taken, and one bit more refused.
  EXPECT_TRUE(ParseAddressRange("10.0.0.1/32"));
  EXPECT_FALSE(ParseAddressRange("10.0.0.1/33"));
  EXPECT_TRUE(ParseAddressRange("::1/128"));
  EXPECT_FALSE(ParseAddressRange("::1/129"));
  // Refused: an empty address or prefix, a negative, doubled or zero-padded prefix, a short IPv4
  // form, a host name, a zone index and a space before the slash.
  for (const char* refused : {"", "/8", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8/8", "10.0.0/8",
                              "10.0.0.0/0008", "localhost", "fe80::1%1/64", "10.0.0.0 /8"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(ParseAddressRange(refused));
  }
}

// Hops are read from the right, starting at the peer, and each trusted one hands over to the hop
// on its left. The first untrusted address is the client, and when every hop is trusted the client
// is the leftmost one. A hop that cannot be read stops the walk at the last address reached, so
// text further left is never believed. An untrusted peer's field is ignored.
TEST(ForwardedClient, OnlyTrustedHopsAreBelieved) {
  const std::vector<AddressRange> trusted = {*ParseAddressRange("127.0.0.1"),
                                             *ParseAddressRange("10.0.0.0/8"),
                                             *ParseAddressRange("fd00::/8")};
  struct Case {
    const char* what;
    const char* peer;
    ForwardedField field;
    std::vector<std::pair<const char*, const char*>> lines;
    const char* client;
  };
  constexpr ForwardedField kXff = ForwardedField::kXForwardedFor;
  constexpr ForwardedField kFwd = ForwardedField::kForwarded;
  // In Forwarded, parameter names ignore case, and values may be quoted, with a comma inside
  // quotes splitting nothing. "unknown", a hidden name, a hop without for, two fors in one hop and
  // an unclosed quote all leave the proxy as the client. Quoted IPv6 is read without brackets,
  // while brackets around IPv4 are refused.
  const Case cases[] = {
      {"an untrusted peer's field is ignored", "198.51.100.7", kXff,
       {{"X-Forwarded-For", "203.0.113.1"}}, "198.51.100.7"},
      {"one hop", "127.0.0.1", kXff, {{"X-Forwarded-For", "203.0.113.1"}}, "203.0.113.1"},
      {"no field: the proxy itself", "127.0.0.1", kXff, {}, "127.0.0.1"},
      {"a chain of trusted proxies", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "203.0.113.1, 10.0.0.2,10.0.0.3"}}, "203.0.113.1"},
      {"what the client wrote itself lies beyond the proxy's hop", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "10.0.0.9, 192.0.2.66, 203.0.113.1"}}, "203.0.113.1"},
      {"every hop trusted: the first", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "10.0.0.5, 10.0.0.6"}}, "10.0.0.5"},
      {"several lines are one list, in order", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "192.0.2.66"}, {"x-forwarded-for", "10.0.0.2"}}, "192.0.2.66"},
      {"a malformed last hop: the proxy", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "203.0.113.1, not-an-address"}}, "127.0.0.1"},
      {"a malformed hop beyond the client is never read", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "garbage, 203.0.113.1"}}, "203.0.113.1"},
      {"a malformed hop behind trusted ones: the last trusted", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "x, 10.0.0.2"}}, "10.0.0.2"},
      {"an empty hop", "127.0.0.1", kXff, {{"X-Forwarded-For", "203.0.113.1,,"}}, "127.0.0.1"},
      {"ports and brackets", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "[2001:db8::7]:443, 203.0.113.1:5000, 10.0.0.2"}}, "203.0.113.1"},
      {"an IPv6 hop", "127.0.0.1", kXff, {{"X-Forwarded-For", "2001:db8::7"}}, "2001:db8::7"},
      {"an IPv4-mapped hop is the IPv4 address", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "::ffff:10.0.0.4"}}, "10.0.0.4"},
      {"a quote means nothing in X-Forwarded-For", "127.0.0.1", kXff,
       {{"X-Forwarded-For", "\"x, 203.0.113.1"}}, "203.0.113.1"},
      {"a proxy's peer on an IPv6 socket", "::ffff:127.0.0.1", kXff,
       {{"X-Forwarded-For", "203.0.113.1"}}, "203.0.113.1"},
      {"the other field is never read", "127.0.0.1", kXff,
       {{"Forwarded", "for=192.0.2.66"}}, "127.0.0.1"},
      {"nor the other way round", "127.0.0.1", kFwd,
       {{"X-Forwarded-For", "192.0.2.66"}}, "127.0.0.1"},
      {"Forwarded, one hop", "127.0.0.1", kFwd,
       {{"Forwarded", "for=203.0.113.1;proto=https;by=10.0.0.1"}}, "203.0.113.1"},
      {"Forwarded, parameters in any order and case", "127.0.0.1", kFwd,
       {{"Forwarded", "proto=http; FOR=\"203.0.113.1:80\""}}, "203.0.113.1"},
      {"Forwarded, a chain with quoted IPv6", "127.0.0.1", kFwd,
       {{"Forwarded", "for=\"[2001:db8::7]:4711\", for=10.0.0.2"}}, "2001:db8::7"},
      {"Forwarded, a comma inside quotes splits nothing", "127.0.0.1", kFwd,
       {{"Forwarded", "for=192.0.2.66;x=\"a,for=10.0.0.3\", for=203.0.113.1"}}, "203.0.113.1"},
      {"Forwarded, unknown", "127.0.0.1", kFwd, {{"Forwarded", "for=unknown"}}, "127.0.0.1"},
      {"Forwarded, a hidden name", "127.0.0.1", kFwd, {{"Forwarded", "for=_proxy7"}},
       "127.0.0.1"},
      {"Forwarded, no for", "127.0.0.1", kFwd, {{"Forwarded", "proto=https"}}, "127.0.0.1"},
      {"Forwarded, two fors in one hop", "127.0.0.1", kFwd,
       {{"Forwarded", "for=203.0.113.1;for=192.0.2.66"}}, "127.0.0.1"},
      {"Forwarded, a quote that never ends", "127.0.0.1", kFwd,
       {{"Forwarded", "for=\"203.0.113.1"}}, "127.0.0.1"},
      {"Forwarded, IPv6 unbracketed", "127.0.0.1", kFwd, {{"Forwarded", "for=\"2001:db8::7\""}},
       "2001:db8::7"},
      {"Forwarded, brackets around IPv4", "127.0.0.1", kFwd,
       {{"Forwarded", "for=\"[203.0.113.1]\""}}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::beast::http::request_header<> request;
    // insert adds a separate line for each entry, so two lines of one field test that they are
    // joined in order.
    for (const auto& [name, value] : c.lines) request.insert(name, value);
    EXPECT_EQ(ForwardedClient(request, c.field, boost::asio::ip::make_address(c.peer), trusted)
                  .to_string(),
              c.client);
  }
}

TEST(ForwardedClient, NodesAsProxiesWriteThem) {
  boost::asio::ip::address address;
  // Accepted: IPv4 with an optional port up to 65535, and IPv6 bare or in brackets, with a port
  // only after the brackets.
  for (const char* node : {"192.0.2.1", "192.0.2.1:0", "192.0.2.1:65535", "2001:db8::1",
                           "[2001:db8::1]", "[2001:db8::1]:8080"}) {
    SCOPED_TRACE(node);
    EXPECT_TRUE(ParseForwardedNode(node, &address));
  }
  // Refused: an empty or too-large port, a missing colon after the brackets, brackets around IPv4,
  // a zone, surrounding spaces, and anything that is not an address.
  for (const char* node : {"", "192.0.2.1:65536", "192.0.2.1:", "192.0.2.1:123456", "192.0.2",
                           "[2001:db8::1", "[2001:db8::1]8080", "[192.0.2.1]", "fe80::1%eth0",
                           "192.0.2.1 ", " 192.0.2.1", "example.com", "unknown"}) {
    SCOPED_TRACE(node);
    EXPECT_FALSE(ParseForwardedNode(node, &address));
  }
}

TEST(ServeOptions, TrustedProxiesAndTheirField) {
  const ServerOptions options =
      ParseServerOptions({"serve", "--stub", "s.exe", "--trusted-proxy", "10.0.0.0/8",
                          "--trusted-proxy=::1", "--forwarded-field", "forwarded"});
  ASSERT_EQ(options.trusted_proxies.size(), 2u);
  // An address without a prefix gets its family's full length, which is 128 for IPv6.
  EXPECT_EQ(options.trusted_proxies[1].prefix, 128u);
  EXPECT_EQ(options.forwarded_field, ForwardedField::kForwarded);
  // Without --forwarded-field, X-Forwarded-For is the field read.
  EXPECT_EQ(ParseServerOptions({"serve", "--stub", "s.exe"}).forwarded_field,
            ForwardedField::kXForwardedFor);
  // A bad prefix or an unknown field name is a usage error rather than being ignored.
  EXPECT_THROW(ParseServerOptions({"serve", "--stub", "s.exe", "--trusted-proxy", "10.0.0.0/33"}),
               tools::UsageError);
  EXPECT_THROW(ParseServerOptions({"serve", "--stub", "s.exe", "--forwarded-field", "X-Real-IP"}),
               tools::UsageError);
}

TEST(MetricsResponse, EachRequestGetsItsAnswerAndTheConnectionCloses) {
  ServerMetrics loaded;
  loaded.stub_loaded = true;
  loaded.responses[200] = 7;
  const ServerMetrics unloaded;
  struct Case {
    const char* what;
    bool parsed;
    boost::beast::http::verb method;
    const char* target;
    const ServerMetrics& metrics;
    const char* status_line;
    const char* body_part;
  };
  using boost::beast::http::verb;
  // Every answer closes the connection and forbids storing, and the query is cut off before the
  // path is matched. /healthz reports 503 when no stub is loaded. Another path, another method and
  // an unparsed request get 404, 405 and 400, all with the same hint.
  const Case cases[] = {
      {"the counts", true, verb::get, "/metrics", loaded, "HTTP/1.1 200 OK\r\n",
       "corvane_tag_responses_total{status=\"200\"} 7\n"},
      {"a query is no other path", true, verb::get, "/metrics?name[]=x", loaded,
       "HTTP/1.1 200 OK\r\n", "corvane_tag_stub_loaded 1\n"},
      {"healthy", true, verb::get, "/healthz", loaded, "HTTP/1.1 200 OK\r\n",
       "ok: a stub is loaded\n"},
      {"no stub", true, verb::get, "/healthz", unloaded, "HTTP/1.1 503 Service Unavailable\r\n",
       "no stub is loaded\n"},
      {"another path", true, verb::get, "/CorvaneUpdateSetup.exe", loaded,
       "HTTP/1.1 404 Not Found\r\n", "only GET /metrics and GET /healthz"},
      {"another method", true, verb::post, "/metrics", loaded,
       "HTTP/1.1 405 Method Not Allowed\r\n", "only GET /metrics and GET /healthz"},
      {"a request that did not parse", false, verb::get, "/metrics", loaded,
       "HTTP/1.1 400 Bad Request\r\n", "only GET /metrics and GET /healthz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::beast::http::request_header<> head;
    head.method(c.method);
    head.target(c.target);
    const std::string response = MetricsResponse(c.parsed, head, c.metrics);
    EXPECT_EQ(response.rfind(c.status_line, 0), 0u) << response;
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos) << response;
    EXPECT_NE(response.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << response;
    const size_t body = response.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(response.find(c.body_part, body), std::string::npos) << response;
    // Content-Length must equal the bytes after the blank line. In a 150-byte response whose blank
    // line starts at offset 100, that is 150 - 100 - 4 = 46.
    EXPECT_NE(response.find("Content-Length: " + std::to_string(response.size() - body - 4)),
              std::string::npos)
        << response;
  }
}

}  // namespace
}  // namespace vireo::tag_server
