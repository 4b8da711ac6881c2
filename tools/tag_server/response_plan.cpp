/*
 * Turns one received request head into a ResponsePlan: a Beast response header, whether to close,
 * and a body given as pieces. The pieces are drawn from the plan's text, the tagged stub's header
 * and tail bytes, or ranges of the stub's file. PlanResponse runs its checks in a fixed order and
 * returns the first Refusal. Only a well-framed GET or HEAD that is under the limits, names an
 * accepted target and finds a stub loaded reaches PlanDownload, which applies the tag, the
 * conditional fields and Range. BytesOf resolves a piece to memory or to a descriptor and offset,
 * and PlannedBody gathers the pieces into one string; both rely on the stub and tagged result the
 * plan holds.
 */
#include "tools/tag_server/response_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/beast/http/error.hpp>

#include "tools/tag_server/byte_range.h"
#include "tools/tag_server/download_request.h"
#include "tools/tag_server/http_date.h"
#include "tools/common/text.h"
#include "tools/tagger/tag_tool_error.h"

namespace vireo::tag_server {

using tools::Trim;
using tools::EqualsIgnoringCase;

namespace http = boost::beast::http;

namespace {

// Used to rebuild the request line's length from its method and target.
constexpr size_t kHttpVersionLength = 8;  // "HTTP/1.1"
// A request line that never ended is logged up to here.
constexpr size_t kMaxUnparsedLine = 512;

// The opaque part of an entity tag, without the weak marker "W/".
std::string_view Opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

// True when an If-None-Match list names `etag` (or is "*"). The comparison is
// the weak one, as HTTP asks for If-None-Match: W/"x" matches "x".
bool MatchesAny(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    // Only the list's items lose "W/", so W/"x" in the list matches an etag of "x". A bare *
    // anywhere in the list matches too.
    if (item == "*" || Opaque(item) == etag) return true;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return false;
}

// The last transfer coding the request's Transfer-Encoding fields name.
std::string_view LastCoding(const http::request_header<>& head) {
  std::string_view last;
  for (auto field = head.find(http::field::transfer_encoding);
       field != head.end() && field->name() == http::field::transfer_encoding; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view item = Trim(list.substr(0, comma));
      // Empty items between commas are skipped. "gzip, , chunked" ends in chunked, and "chunked,
      // gzip" ends in gzip.
      if (!item.empty()) last = item;
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    // A field whose whole value is blank resets the result to none.
    if (Trim(field->value()).empty()) last = {};
  }
  // Parameters of a coding ("chunked;x=y") are not chunked.
  return last;
}

// How a refusal leaves its connection: kept for the next request, or closed
// (what the client sent after it cannot be trusted to start one).
enum class AfterAnswer { kKeepOpen, kClose };

// What an answer looks like for its request: no body for HEAD, and the
// request's HTTP version.
struct AnswerShape {
  bool head_only = false;
  unsigned version = 11;
};

ResponsePlan Refusal(ResponsePlan plan, const PlanContext& context, unsigned status,
                     const std::string& reason, AfterAnswer after, AnswerShape shape) {
  // The head is rebuilt from nothing, so no field set for a download (ETag, Content-Range)
  // survives. Callers add their own fields after this returns.
  plan.head = {};
  plan.head.version(shape.version == 10 ? 10 : 11);
  plan.head.result(static_cast<http::status>(status));
  plan.head.set(http::field::date, FormatHttpDate(context.now));
  plan.head.set(http::field::content_type, "text/plain; charset=utf-8");
  plan.head.set(http::field::cache_control, "no-store");
  // Example: 404 with the reason "no such file" gives "Not Found: no such file" and a newline.
  // Content-Length counts this text even for HEAD, whose body stays empty.
  plan.text = std::string(http::obsolete_reason(static_cast<http::status>(status))) + ": " +
              reason + "\n";
  plan.head.content_length(plan.text.size());
  // Closing only adds to the plan. kKeepOpen never undoes a close already planned for draining, an
  // unfinished header or the client's own wish to close.
  plan.close = plan.close || after == AfterAnswer::kClose;
  plan.head.keep_alive(!plan.close);
  plan.body.clear();
  if (!shape.head_only) {
    plan.body.push_back({ResponsePlan::Source::kText, 0, plan.text.size()});
  }
  // With stub and tagged dropped and download cleared, no piece of a refusal points into a stub.
  plan.stub.reset();
  plan.tagged.reset();
  plan.download = false;
  return plan;
}

// The answer of a connection over a limit: 429 for its client's, 503 for the
// server's.
ResponsePlan OverLimit(ResponsePlan plan, const PlanContext& context, AnswerShape shape) {
  // context.refusal is either 429 or the status for the server's own limit. A 429 for a forwarded
  // client keeps the connection, while a 429 for a direct client closes it.
  if (context.refusal == 429 && context.forwarded) {
    return Refusal(std::move(plan), context, 429,
                   "too many requests in progress from this address", AfterAnswer::kKeepOpen, shape);
  }
  if (context.refusal == 429) {
    return Refusal(std::move(plan), context, 429, "too many open connections from this address",
                   AfterAnswer::kClose, shape);
  }
  // Any other refusal value is used as the status itself, and the answer adds a Retry-After of
  // five seconds.
  plan = Refusal(std::move(plan), context, context.refusal,
                 "too many open connections; try again later", AfterAnswer::kClose, shape);
  plan.head.set(http::field::retry_after, "5");
  return plan;
}

// True when the client's copy is current: If-None-Match names `etag`, or
// (only without If-None-Match, which says more) If-Modified-Since is the
// very date sent as Last-Modified, not any later one: a stub renamed into
// place may carry an older date than the one it replaces.
bool NotModified(const http::request_header<>& request, const std::string& etag,
                 const StubGeneration& stub) {
  const auto if_none_match = request.find(http::field::if_none_match);
  // When If-None-Match is present it decides alone, even when it names no match, and
  // If-Modified-Since is then not read.
  if (if_none_match != request.end()) return MatchesAny(if_none_match->value(), etag);
  const auto if_modified_since = request.find(http::field::if_modified_since);
  std::time_t since = 0;
  // The test is equality, not "no later than". A date that fails to parse counts as no match, so
  // the full answer is sent.
  return if_modified_since != request.end() &&
         ParseHttpDate(Trim(if_modified_since->value()), &since) && stub.modified() == since;
}

// True when a Range applies: there is no If-Range, or it names this very
// file. An entity tag must match strongly. A date is weak unless the stub
// took its place clearly after the second it names: another version could
// have carried the same date within that second.
bool RangeStillApplies(const http::request_header<>& request, const std::string& etag,
                       const std::string& last_modified, const StubGeneration& stub) {
  const auto if_range = request.find(http::field::if_range);
  if (if_range == request.end()) return true;
  const std::string_view validator = Trim(if_range->value());
  // Both validators are compared as exact text after trimming. A date counts only when the stub
  // reports it as strong.
  return validator == etag || (validator == last_modified && stub.date_is_strong());
}

// The bytes [first, last] of the file `whole` lays out, as pieces of it.
std::vector<ResponsePlan::Piece> CutPieces(const std::vector<ResponsePlan::Piece>& whole,
                                           uint64_t first, uint64_t last) {
  std::vector<ResponsePlan::Piece> cut;
  uint64_t start = 0;
  // Example: the pieces are headers of 100 bytes, file bytes from offset 64 of length 1000, and a
  // tail of 50, and the range is 90..110. That gives headers 90..99 (10 bytes), then file offset
  // 64 for 11 bytes, and no tail.
  for (const ResponsePlan::Piece& piece : whole) {
    const uint64_t begin = std::max(first, start);
    const uint64_t end = std::min(last + 1, start + piece.size);
    if (begin < end) cut.push_back({piece.source, piece.offset + (begin - start), end - begin});
    start += piece.size;
  }
  return cut;
}

void PlanDownload(ResponsePlan& plan, const http::request_header<>& request,
                  const DownloadRequest& download, const PlanContext& context,
                  AnswerShape shape) {
  StubGeneration& stub = *context.stub;
  plan.stub = context.stub;
  plan.tag = download.tag;
  uint64_t size = 0;
  std::string etag;
  std::vector<ResponsePlan::Piece> whole;
  // A tagged file is laid out as the planned headers, the stub's body from body_offset, and the
  // planned tail. Its size and entity tag come from the planned result, not from the stub.
  if (download.has_tag) {
    try {
      plan.tagged = stub.Tagged(download.tag, &plan.plan_cache_hit);
      plan.tag_planned = true;
    } catch (const tagger::TagToolError& error) {
      plan = Refusal(std::move(plan), context, 400,
                     std::string("the tag is refused: ") + error.what(), AfterAnswer::kKeepOpen,
                     shape);
      return;
    }
    const tagger::PlannedStub& planned = plan.tagged->planned;
    whole.push_back({ResponsePlan::Source::kStubHeaders, 0, planned.headers.size()});
    whole.push_back({ResponsePlan::Source::kStubFile, stub.body_offset(), stub.body_size()});
    whole.push_back({ResponsePlan::Source::kStubTail, 0, planned.tail.size()});
    size = planned.file_size;
    etag = plan.tagged->etag;
  } else {
    whole.push_back({ResponsePlan::Source::kStubFile, 0, stub.size()});
    size = stub.size();
    etag = stub.etag();
  }
  const std::string last_modified = FormatHttpDate(stub.modified());

  auto& head = plan.head;
  head.version(request.version() == 10 ? 10 : 11);
  head.set(http::field::date, FormatHttpDate(context.now));
  head.set(http::field::etag, etag);
  head.set(http::field::last_modified, last_modified);
  head.set(http::field::cache_control,
           "public, max-age=" + std::to_string(context.options->max_age));
  head.set(http::field::accept_ranges, "bytes");

  unsigned status = 200;
  uint64_t first = 0;
  // last is size-1, or 0 for an empty file. For an empty file the length below is forced to 0.
  uint64_t last = size == 0 ? 0 : size - 1;
  // A 304 skips the Range check entirely, so a matching conditional field wins over a Range.
  if (NotModified(request, etag, stub)) status = 304;
  const auto range_field = request.find(http::field::range);
  if (status != 304 && range_field != request.end()) {
    // An If-Range that fails leaves status 200 and the whole file, since first and last still
    // cover it.
    if (RangeStillApplies(request, etag, last_modified, stub)) {
      const ByteRange range = ParseByteRange(range_field->value(), size);
      if (range.kind == ByteRange::Kind::kUnsatisfiable) {
        plan = Refusal(std::move(plan), context, 416, "the range lies past the end of the file",
                       AfterAnswer::kKeepOpen, shape);
        plan.head.set(http::field::content_range, "bytes */" + std::to_string(size));
        return;
      }
      // Any other kind leaves the whole file at 200. Example: size 1000 and a part from 0 to 99
      // give status 206, Content-Range "bytes 0-99/1000" and a length of 100.
      if (range.kind == ByteRange::Kind::kPart) {
        status = 206;
        first = range.first;
        last = range.last;
        head.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(last) + "/" +
                                                 std::to_string(size));
      }
    }
  }
  head.result(static_cast<http::status>(status));

  uint64_t length = 0;
  // A 304 gets no type, disposition or Content-Length, and its length stays 0, so no body follows.
  if (status != 304) {
    head.set(http::field::content_type, "application/octet-stream");
    head.set(http::field::content_disposition,
             "attachment; filename=\"" + download.file_name + "\"");
    head.set("X-Content-Type-Options", "nosniff");
    length = size == 0 ? 0 : last - first + 1;
    head.content_length(length);
  }
  head.keep_alive(!plan.close);
  plan.body.clear();
  // HEAD answers and empty bodies return before download is set, with tagged released and the body
  // empty.
  if (shape.head_only || length == 0) {
    plan.tagged.reset();
    return;
  }
  plan.download = true;
  plan.body = CutPieces(whole, first, last);
}

}  // namespace

ResponsePlan PlanResponse(const RequestHeadParser& parser, const ReceivedHead& received,
                          const PlanContext& context) {
  const ServerOptions& options = *context.options;
  ResponsePlan plan;
  // A read error or an unfinished header means nothing in the head can be relied on. HEAD is not
  // honoured, and version 1.1 is assumed.
  const bool header_done = !received.error && parser.is_header_done();
  const http::request_header<>& request = parser.head();
  const bool head_only = header_done && request.method() == http::verb::head;
  const unsigned version = header_done ? request.version() : 11;
  const AnswerShape shape{head_only, version};
  plan.request_line = parser.request_line();
  if (plan.request_line.empty()) {
    // The line never ended, or the library refused it: log what came.
    const std::string_view unread = received.unread;
    // Example: unread bytes "GETT /x HTTP/1.1" followed by CRLF log that line without its CRLF.
    // Without any CRLF, at most 512 bytes are kept.
    plan.request_line = std::string(unread.substr(0, std::min(unread.find("\r\n"),
                                                              kMaxUnparsedLine)));
  }
  if (header_done) {
    const auto range = request.find(http::field::range);
    if (range != request.end()) plan.range = std::string(range->value());
  }
  // A server about to stop says so in the response it still sends.
  plan.close = context.draining || !header_done || !parser.keep_alive();

  if (received.error == http::error::header_limit ||
      received.error == http::error::buffer_overflow) {
    // Which part was too long: the request line, or the fields after it.
    const std::string& line = parser.request_line();
    const size_t line_end = received.unread.find("\r\n");
    // When the parser gave no request line, the line is judged by where its CRLF falls in the
    // unread bytes. No CRLF at all counts as too long.
    const bool line_too_long = line.empty()
        ? line_end == std::string_view::npos || line_end > options.max_request_line
        : line.size() > options.max_request_line;
    if (line_too_long) {
      // These refusals pass an empty shape because the method and version are unknown, so HEAD is
      // not honoured and 1.1 is used.
      return Refusal(std::move(plan), context, 414,
                     "the request line is longer than the server takes", AfterAnswer::kClose, {});
    }
    return Refusal(std::move(plan), context, 431,
                   "the request's header fields are larger than the server takes", AfterAnswer::kClose, {});
  }
  if (received.error) {
    return Refusal(std::move(plan), context, 400,
                   "malformed request (" + received.error.message() + ")", AfterAnswer::kClose, {});
  }
  const std::string_view method = request.method_string();
  const std::string_view target = request.target();
  // The line is rebuilt as method, space, target, space and "HTTP/1.1". For example, "GET /a
  // HTTP/1.1" is 3+1+2+1+8 = 15 bytes.
  const size_t line_length = method.size() + 1 + target.size() + 1 + kHttpVersionLength;
  if (line_length > options.max_request_line) {
    return Refusal(std::move(plan), context, 414,
                   "the request line is longer than the server takes", AfterAnswer::kClose, shape);
  }
  // header_bytes may hold the line, its CRLF, max_header_bytes of fields and the blank line's
  // CRLF. With a 15-byte line and max_header_bytes of 4096, up to 4115 bytes pass.
  if (received.header_bytes > line_length + 2 + options.max_header_bytes + 2) {
    return Refusal(std::move(plan), context, 431,
                   "the request's header fields are larger than the server takes", AfterAnswer::kClose, shape);
  }
  if (request.find(http::field::transfer_encoding) != request.end()) {
    // A body whose end cannot be told (RFC 9112, 6.3): the connection's
    // later bytes cannot be trusted to start a request.
    if (!EqualsIgnoringCase(LastCoding(request), "chunked") || version == 10) {
      return Refusal(std::move(plan), context, 400,
                     "a transfer coding other than chunked comes last; the body's end is unknown", AfterAnswer::kClose, shape);
    }
    // Chunked coming last on HTTP/1.1 is refused too, with 413 rather than 400, and the connection
    // is closed.
    return Refusal(std::move(plan), context, 413, "a download request carries no body", AfterAnswer::kClose, shape);
  }
  if (parser.content_length() && *parser.content_length() > 0) {
    return Refusal(std::move(plan), context, 413, "a download request carries no body", AfterAnswer::kClose, shape);
  }
  const size_t hosts = request.count(http::field::host);
  // HTTP/1.0 may omit Host, but no version may repeat it.
  if (hosts > 1 || (version >= 11 && hosts == 0)) {
    return Refusal(std::move(plan), context, 400,
                   hosts == 0 ? "an HTTP/1.1 request needs a Host field"
                              : "the request has more than one Host field", AfterAnswer::kClose, shape);
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    plan = Refusal(std::move(plan), context, 405, "only GET and HEAD are served", AfterAnswer::kClose, shape);
    plan.head.set(http::field::allow, "GET, HEAD");
    return plan;
  }
  // The connection limits are applied only after the request proved well formed and was a GET or
  // HEAD. Malformed requests therefore get their own status first.
  if (context.refusal != 0) {
    return OverLimit(std::move(plan), context, shape);
  }
  DownloadRequest download;
  const TargetRefusal refused = ParseDownloadTarget(target, options.name, &download);
  // A refused target keeps the connection open, since the request itself was well framed.
  if (refused.status != 0) {
    return Refusal(std::move(plan), context, refused.status, refused.reason, AfterAnswer::kKeepOpen, shape);
  }
  // This check comes after the target, so a bad target gets its own status even while no stub is
  // loaded.
  if (!context.stub) {
    plan = Refusal(std::move(plan), context, 503, "no stub is loaded; try again later", AfterAnswer::kKeepOpen, shape);
    plan.head.set(http::field::retry_after, "5");
    return plan;
  }
  PlanDownload(plan, request, download, context, shape);
  return plan;
}

ResponsePlan PlanConnectionRefusal(const PlanContext& context) {
  // The shape is empty because no request has been read, so version 1.1 is used and the refusal
  // text is sent as the body.
  return OverLimit(ResponsePlan{}, context, AnswerShape{});
}

PieceBytes BytesOf(const ResponsePlan& plan, const ResponsePlan::Piece& piece) {
  PieceBytes bytes;
  bytes.size = piece.size;
  switch (piece.source) {
    case ResponsePlan::Source::kText:
      bytes.data = reinterpret_cast<const uint8_t*>(plan.text.data()) + piece.offset;
      break;
    case ResponsePlan::Source::kStubHeaders:
      // Header and tail pieces need plan.tagged, which PlanDownload keeps only when a body
      // follows.
      bytes.data = plan.tagged->planned.headers.data() + piece.offset;
      break;
    case ResponsePlan::Source::kStubTail:
      bytes.data = plan.tagged->planned.tail.data() + piece.offset;
      break;
    // A file piece sets only fd and offset. PlannedBody reads any piece without data through that
    // descriptor.
    case ResponsePlan::Source::kStubFile:
      bytes.fd = plan.stub->fd();
      bytes.offset = piece.offset;
      break;
  }
  return bytes;
}

std::string PlannedBody(const ResponsePlan& plan) {
  std::string out;
  for (const ResponsePlan::Piece& piece : plan.body) {
    const PieceBytes bytes = BytesOf(plan, piece);
    if (bytes.data) {
      out.append(reinterpret_cast<const char*>(bytes.data), bytes.size);
      continue;
    }
    std::string read(bytes.size, '\0');
    size_t done = 0;
    while (done < read.size()) {
      const ssize_t count = ::pread(bytes.fd, read.data() + done, read.size() - done,
                                    static_cast<off_t>(bytes.offset + done));
      if (count < 0 && errno == EINTR) continue;
      // End of file or an error ends this piece early. The bytes read so far are kept, and the
      // next piece follows.
      if (count <= 0) break;
      done += static_cast<size_t>(count);
    }
    read.resize(done);
    out += read;
  }
  return out;
}

}  // namespace vireo::tag_server
