/*
 * Builds the whole HTTP reply text for one metrics request. It picks the status and body from
 * whether the header parsed, the method and the path, then serializes a Beast header and appends
 * the body.
 */
#include "tools/tag_server/metrics_response.h"

#include <sstream>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

namespace vireo::tag_server {

namespace http = boost::beast::http;

std::string MetricsResponse(bool parsed, const http::request_header<>& head,
                            const ServerMetrics& metrics) {
  unsigned status = 400;
  std::string type = "text/plain; charset=utf-8";
  std::string body = "only GET /metrics and GET /healthz are answered here\n";
  const std::string_view target = head.target();
  // The query is ignored: "/metrics?x=1" is served as /metrics.
  const std::string_view path = target.substr(0, target.find('?'));
  if (parsed && head.method() == http::verb::get) {
    if (path == "/metrics") {
      status = 200;
      type = "text/plain; version=0.0.4; charset=utf-8";
      body = FormatMetrics(metrics);
    } else if (path == "/healthz") {
      status = metrics.stub_loaded ? 200 : 503;
      body = metrics.stub_loaded ? "ok: a stub is loaded\n" : "no stub is loaded\n";
    } else {
      status = 404;
    }
  } else if (parsed) {
    // HEAD and every other method get 405 whatever the path, while a request that did not parse
    // keeps 400.
    status = 405;
  }
  http::response<http::empty_body> response;
  response.version(11);
  response.result(static_cast<http::status>(status));
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.content_length(body.size());
  response.keep_alive(false);
  std::ostringstream text;
  // Only the header is streamed (empty_body), which is why Content-Length is set from `body` and
  // the body is appended after it.
  text << response.base();
  return text.str() + body;
}

}  // namespace vireo::tag_server
