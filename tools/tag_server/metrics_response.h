#pragma once
// The metrics listener's whole answer to one request, header and body,
// without sockets: GET /metrics, the counts in Prometheus' text format;
// GET /healthz, 200 while a stub is loaded, else 503; any other path 404,
// any other method 405, a request that did not parse 400. Always closes.

#include <string>

#include <boost/beast/http/message.hpp>

#include "tools/tag_server/server_metrics.h"

namespace vireo::tag_server {

// `parsed` is false when the request's header did not parse (`head` is then
// whatever was read of it).
std::string MetricsResponse(bool parsed, const boost::beast::http::request_header<>& head,
                            const ServerMetrics& metrics);

}  // namespace vireo::tag_server
