#include "tools/tag_server/tag_server.h"

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "tools/common/tool_error.h"
#include "tools/tag_server/connection.h"

namespace vireo::tag_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Connections over a limit get their 429 or 503 at once and close within the
// linger time; while this many of them are still closing, more are closed
// without an answer, so that refusing costs nothing either.
constexpr size_t kRefusalMargin = 256;
// Editors and copies write a file in several steps: reload once they settle.
constexpr auto kReloadDelay = std::chrono::milliseconds(200);
constexpr auto kLongestReloadDelay = std::chrono::seconds(2);

void Say(const std::string& line) {
  std::fprintf(stderr, "corvane-tag serve: %s\n", line.c_str());
  std::fflush(stderr);
}

std::string Describe(const StubGeneration& stub) {
  return std::to_string(stub.size()) + " bytes, sha256 " + stub.sha256();
}

}  // namespace

bool TagServer::AtClientLimit(const std::unordered_map<std::string, size_t>& count,
                              const std::string& client) const {
  if (options_.max_connections_per_client == 0) return false;
  const auto found = count.find(client);
  return found != count.end() && found->second >= options_.max_connections_per_client;
}

std::unique_ptr<ClientSlot> TagServer::TakeForwardedRequestSlot(const std::string& client) {
  if (AtClientLimit(forwarded_per_client_, client)) return nullptr;
  // Requests hold none of the server's places: their connections do.
  return std::make_unique<ClientSlot>(forwarded_per_client_, client, nullptr);
}

TagServer::TagServer(asio::io_context& io, ServerOptions options)
    : io_(io),
      options_(std::move(options)),
      access_log_(options_.access_log),
      stub_(StubGeneration::Load(options_.stub, options_.plan_cache, options_.copy_folder)),
      listener_(io, [this](tcp::socket socket) { OnAccepted(std::move(socket)); }),
      signals_(io, SIGINT, SIGTERM, SIGHUP),
      reload_timer_(io),
      drain_timer_(io),
      metrics_listener_(io, [this] { return metrics(); }) {
  signals_.add(SIGUSR1);
}

TagServer::~TagServer() = default;

tcp::endpoint TagServer::Start() {
  const tcp::endpoint bound = listener_.Start("--listen", options_.address, options_.port, "");
  try {
    watch_.emplace(io_, options_.stub, [this] { ScheduleReload(false); }, Say);
  } catch (const tools::ToolError& watch_error) {
    Say(std::string("not watching the stub for changes (reload with SIGHUP): ") +
        watch_error.what());
  }
  if (!options_.metrics_address.empty()) {
    metrics_endpoint_ = metrics_listener_.Start(options_.metrics_address, options_.metrics_port);
  }
  WaitForSignals();
  const std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                   : bound.address().to_string();
  Say("serving " + options_.name + " from " + options_.stub + " (" + Describe(*stub_) +
      ") on http://" + host + ":" + std::to_string(bound.port()) + "/");
  if (metrics_endpoint_) {
    Say("metrics on http://" + metrics_endpoint_->address().to_string() + ":" +
        std::to_string(metrics_endpoint_->port()) + "/metrics");
  }
  return bound;
}

void TagServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ignored;
  listener_.Stop();
  signals_.cancel(ignored);
  reload_timer_.cancel();
  drain_timer_.cancel();
  if (watch_) watch_->Stop();
  metrics_listener_.Stop();
  // Closing may end a connection, which unregisters it.
  const std::vector<Connection*> open(connections_.begin(), connections_.end());
  for (Connection* connection : open) connection->Close();
}

void TagServer::Drain() {
  if (stopped_ || draining_) return;
  if (options_.drain_timeout == 0) {
    Say("stopping");
    Stop();
    return;
  }
  draining_ = true;
  listener_.Stop();
  reload_timer_.cancel();
  if (watch_) watch_->Stop();
  // A connection between requests ends now; one sending ends after it.
  const std::vector<Connection*> open(connections_.begin(), connections_.end());
  for (Connection* connection : open) connection->Drain();
  Say("stopping: no new connections; responses in progress get up to " +
      std::to_string(options_.drain_timeout) + " s to finish (signal again to stop at once)");
  drain_timer_.expires_after(std::chrono::seconds(options_.drain_timeout));
  drain_timer_.async_wait([this](const boost::system::error_code& error) {
    if (error || stopped_) return;
    Say("stopping: " + std::to_string(connections_.size()) +
        " responses still in progress are cut off");
    Stop();
  });
  StopOnceIdle();
}

void TagServer::CountPlan(const ResponsePlan& plan) {
  if (plan.tag_planned) ++metrics_.tags_planned;
  if (plan.plan_cache_hit) ++metrics_.plan_cache_hits;
}

void TagServer::CountResponse(unsigned status, uint64_t body_bytes) {
  ++metrics_.responses[status];
  metrics_.body_bytes += body_bytes;
}

ServerMetrics TagServer::metrics() const {
  ServerMetrics now = metrics_;
  now.open_connections = connections_.size();
  now.stub_loaded = stub_ != nullptr;
  now.access_log_lines_dropped = access_log_.lines_dropped();
  return now;
}

void TagServer::ReportConnectionFailure(const std::string& client, const std::string& what) {
  Say("a connection from " + client + " failed (" + what + "); closed it, serving on");
}

void TagServer::Unregister(Connection* connection) {
  connections_.erase(connection);
  if (draining_) StopOnceIdle();
}

void TagServer::StopOnceIdle() {
  if (stopped_ || !connections_.empty()) return;
  // On the next turn, not from inside a connection's destructor.
  asio::post(io_, [this] {
    if (stopped_ || !connections_.empty()) return;
    Say("stopped: every response in progress has finished");
    Stop();
  });
}

void TagServer::OnAccepted(tcp::socket socket) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;
  std::string client = peer.address().to_string();
  // A trusted proxy's connections carry many clients: their limit is the
  // server's, and each forwarded request is counted against its own client.
  const bool proxy = AnyContains(options_.trusted_proxies, peer.address());
  // The client's own limit first: one address that has used up its share
  // is told so, and leaves the server's places to the others.
  unsigned refusal = 0;
  std::unique_ptr<ClientSlot> slot;
  if (!proxy && AtClientLimit(per_client_, client)) {
    refusal = 429;
  } else if (slots_ >= options_.max_connections) {
    refusal = 503;
  }
  if (refusal != 0 && connections_.size() - slots_ >= kRefusalMargin) return;
  if (refusal == 0) {
    slot = std::make_unique<ClientSlot>(per_client_, client, &slots_);
  }
  std::make_shared<Connection>(std::move(socket), *this, std::move(client),
                               proxy ? std::optional(peer.address()) : std::nullopt,
                               std::move(slot), refusal)
      ->Start();
}

void TagServer::WaitForSignals() {
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error || stopped_) return;
    if (signal == SIGHUP) {
      ScheduleReload(true);
      WaitForSignals();
      return;
    }
    if (signal == SIGUSR1) {
      const std::string problem = access_log_.Reopen();
      Say(problem.empty() ? "reopened the access log"
                          : "still writing the access log opened before: " + problem);
      WaitForSignals();
      return;
    }
    if (draining_) {
      Say("stopping at once");
      Stop();
      return;
    }
    Drain();
    if (!stopped_) WaitForSignals();
  });
}

// A burst of signals or file events makes one reload, of the file as it is
// once they have settled; a stream of them that never settles still gets
// its reload within kLongestReloadDelay.
void TagServer::ScheduleReload(bool forced) {
  reload_forced_ = reload_forced_ || forced;
  const auto now = std::chrono::steady_clock::now();
  if (!reload_pending_) {
    reload_pending_ = true;
    reload_first_asked_ = now;
  } else if (now - reload_first_asked_ >= kLongestReloadDelay) {
    return;  // the timer set before is due soon
  }
  // Setting the expiry cancels the wait before, whose handler then returns.
  reload_timer_.expires_after(kReloadDelay);
  reload_timer_.async_wait([this](const boost::system::error_code& error) {
    if (error || stopped_) return;
    reload_pending_ = false;
    const bool forced_now = reload_forced_;
    reload_forced_ = false;
    Reload(forced_now);
  });
}

void TagServer::Reload(bool forced) {
  FileIdentity now;
  if (!IdentifyFile(options_.stub, &now)) {
    Say("the stub " + options_.stub + " is gone; still serving the one loaded before");
    return;
  }
  if (!forced && now == stub_->identity()) return;
  try {
    stub_ = StubGeneration::Load(options_.stub, options_.plan_cache, options_.copy_folder);
    ++metrics_.reloads;
    Say("loaded " + options_.stub + " again (" + Describe(*stub_) + ")");
  } catch (const std::exception& error) {
    ++metrics_.reloads_refused;
    Say(std::string("still serving the stub loaded before: ") + error.what());
  }
}

int RunTagServer(const ServerOptions& options) {
  // A client that goes away mid-download must cost an error code, not the
  // process: sendfile raises SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Each connection is a descriptor: allow as many as the system lets us, so
  // that --max-connections, not the default soft limit of 1024, decides.
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Buffers of large requests come from the system and go back to it when
  // freed, rather than stay in the heap (whose mmap threshold would
  // otherwise rise to their size and keep them there).
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  asio::io_context io(1);
  TagServer server(io, options);
  server.Start();
  // Each connection catches its own failures; this catches what a library
  // throws between them, so that one request never ends every download.
  for (;;) {
    try {
      io.run();
      break;
    } catch (const std::exception& error) {
      Say(std::string("a handler failed (") + error.what() + "); serving on");
    }
  }
  return 0;
}

}  // namespace vireo::tag_server
