#pragma once
// The operators' listener (--metrics-listen): GET /metrics answers the
// server's counts in Prometheus' text format, GET /healthz 200 while a stub is
// loaded (503 otherwise). One request per connection, within a small header
// limit and a short timeout, and at most kMaxMetricsSessions at once (more
// are closed as they come): idle scrapers cannot take the descriptors that
// downloads need. It never touches the download listener's limits, and
// stopping closes every session at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/tag_server/listener.h"
#include "tools/tag_server/server_metrics.h"

namespace vireo::tag_server {

class MetricsSession;

// Scrapers and health checks are a handful; more at once is a fault or an attack.
constexpr size_t kMaxMetricsSessions = 16;

class MetricsListener {
 public:
  // `metrics` is asked for the counts of each request.
  MetricsListener(boost::asio::io_context& io, std::function<ServerMetrics()> metrics);
  // Binds and starts accepting. Throws tools::ToolError when the address
  // cannot be bound.
  boost::asio::ip::tcp::endpoint Start(const std::string& address, uint16_t port);
  void Stop();
  size_t open_sessions() const { return sessions_.size(); }

 private:
  friend class MetricsSession;
  void OnAccepted(boost::asio::ip::tcp::socket socket);

  std::function<ServerMetrics()> metrics_;
  Listener listener_;
  std::unordered_set<MetricsSession*> sessions_;
};

}  // namespace vireo::tag_server
