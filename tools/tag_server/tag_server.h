#pragma once
// The tagging server: accepts connections on one address, hands each to a
// Connection, counts them per client against the limits, and keeps the
// current stub generation, loaded again on SIGHUP or when the file changes.
// It keeps no state between requests beyond what it derives from the stub,
// so any number of instances can serve behind a load balancer or CDN.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tools/tag_server/access_log.h"
#include "tools/tag_server/client_slot.h"
#include "tools/tag_server/connection_host.h"
#include "tools/tag_server/listener.h"
#include "tools/tag_server/metrics_listener.h"
#include "tools/tag_server/response_plan.h"
#include "tools/tag_server/server_metrics.h"
#include "tools/tag_server/server_options.h"
#include "tools/tag_server/stub_generation.h"
#include "tools/tag_server/stub_watch.h"

namespace vireo::tag_server {

class Connection;

class TagServer : public ConnectionHost {
 public:
  // Loads the stub. Throws tools::ToolError when it cannot be served.
  TagServer(boost::asio::io_context& io, ServerOptions options);
  ~TagServer();
  TagServer(const TagServer&) = delete;
  TagServer& operator=(const TagServer&) = delete;

  // Binds, listens (and on the metrics address when one is given), and starts
  // accepting and watching. Throws tools::ToolError when an address cannot
  // be bound.
  boost::asio::ip::tcp::endpoint Start();
  // Where the metrics listener listens; unset before Start or without one.
  std::optional<boost::asio::ip::tcp::endpoint> metrics_endpoint() const {
    return metrics_endpoint_;
  }
  // Stops accepting and closes every connection; io_context::run returns
  // once their handlers have finished.
  void Stop();
  // Stops accepting and lets every response in progress finish, closing each
  // connection after it; Stop follows when the last one has ended or the
  // drain timeout has passed, whichever is first.
  void Drain();

  ServerMetrics metrics() const;

  // ConnectionHost:
  const ServerOptions& options() const override { return options_; }
  std::shared_ptr<StubGeneration> stub() const override { return stub_; }
  bool draining() const override { return draining_; }
  void CountPlan(const ResponsePlan& plan) override;
  void CountResponse(unsigned status, uint64_t body_bytes) override;
  void DownloadStarted() override { ++metrics_.downloads_in_progress; }
  void DownloadEnded() override { --metrics_.downloads_in_progress; }
  void Log(const AccessRecord& record) override { access_log_.Write(record); }
  std::unique_ptr<ClientSlot> TakeForwardedRequestSlot(const std::string& client) override;
  void ReportConnectionFailure(const std::string& client, const std::string& what) override;
  void Register(Connection* connection) override { connections_.insert(connection); }
  void Unregister(Connection* connection) override;

 private:
  // True when `client` has all the places --max-connections-per-client gives
  // it in `count`.
  bool AtClientLimit(const std::unordered_map<std::string, size_t>& count,
                     const std::string& client) const;
  void OnAccepted(boost::asio::ip::tcp::socket socket);
  void WaitForSignals();
  void StopOnceIdle();
  void ScheduleReload(bool forced);
  void Reload(bool forced);

  boost::asio::io_context& io_;
  ServerOptions options_;
  AccessLog access_log_;
  std::shared_ptr<StubGeneration> stub_;
  Listener listener_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer reload_timer_;
  boost::asio::steady_timer drain_timer_;
  std::optional<StubWatch> watch_;
  MetricsListener metrics_listener_;
  std::optional<boost::asio::ip::tcp::endpoint> metrics_endpoint_;
  ServerMetrics metrics_;
  bool stopped_ = false;
  bool draining_ = false;
  bool reload_pending_ = false;
  bool reload_forced_ = false;
  std::chrono::steady_clock::time_point reload_first_asked_;
  std::unordered_set<Connection*> connections_;
  std::unordered_map<std::string, size_t> per_client_;  // connections
  std::unordered_map<std::string, size_t> forwarded_per_client_;  // requests in progress
  size_t slots_ = 0;  // connections served (with a ClientSlot), refused ones aside
};

// Serves until SIGINT or SIGTERM and the downloads in progress then have
// finished; returns the exit status.
int RunTagServer(const ServerOptions& options);

}  // namespace vireo::tag_server
