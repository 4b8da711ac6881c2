/*
 * Serves the metrics port. The Listener hands each accepted socket to OnAccepted, which starts a
 * MetricsSession unless kMaxMetricsSessions are already open. A session reads one request header
 * under a size cap and a timer, writes the reply that MetricsResponse builds from a fresh
 * metrics_() call, and then closes. For its whole lifetime a session is recorded in the listener's
 * sessions_, so Stop can close them all, and it must not outlive the listener it refers to.
 */
#include "tools/tag_server/metrics_listener.h"

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "tools/tag_server/metrics_response.h"
#include "tools/tag_server/request_head_parser.h"

namespace vireo::tag_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxHeader = 8 * 1024;
constexpr std::chrono::seconds kTimeout{5};

}  // namespace

class MetricsSession : public std::enable_shared_from_this<MetricsSession> {
 public:
  MetricsSession(tcp::socket socket, MetricsListener& listener)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), listener_(listener),
        parser_(kMaxHeader), buffer_(kMaxHeader) {
    // The set holds raw pointers for Stop. A session's lifetime comes from the shared_ptr copies
    // its handlers capture, and the destructor removes it from the set once the last of them is
    // gone.
    listener_.sessions_.insert(this);
  }
  ~MetricsSession() { listener_.sessions_.erase(this); }
  MetricsSession(const MetricsSession&) = delete;
  MetricsSession& operator=(const MetricsSession&) = delete;

  void Start() {
    parser_.header_limit(kMaxHeader);
    timer_.expires_after(kTimeout);
    // After kTimeout the socket is closed, which fails a pending read or write. Close cancels this
    // timer when the exchange ends, so a finished session does not wait out the timeout.
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->Close();
    });
    http::async_read_header(
        socket_, buffer_, parser_,
        [self = shared_from_this()](const boost::system::error_code& error, size_t) {
          try {
            // Answer also runs when the read failed: MetricsResponse then gets parsed as false and
            // answers 400. If building the reply throws, the session closes without sending
            // anything.
            self->Answer(error);
          } catch (const std::exception&) {
            self->Close();
          }
        });
  }

 private:
  void Answer(const boost::system::error_code& error) {
    reply_ = MetricsResponse(!error, parser_.head(), listener_.metrics_());
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const boost::system::error_code&, size_t) {
                        self->Close();
                      });
  }

  void Close() {
    // Close can be reached from the timer, from the write and from Stop. The open check makes
    // every call after the first do nothing.
    if (!socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  MetricsListener& listener_;
  RequestHeadParser parser_;
  beast::flat_buffer buffer_;
  std::string reply_;

  friend class MetricsListener;
};

MetricsListener::MetricsListener(asio::io_context& io, std::function<ServerMetrics()> metrics)
    : metrics_(std::move(metrics)),
      listener_(io, [this](tcp::socket socket) { OnAccepted(std::move(socket)); }) {}

tcp::endpoint MetricsListener::Start(const std::string& address, uint16_t port) {
  return listener_.Start("--metrics-listen", address, port, " for metrics");
}

void MetricsListener::Stop() {
  listener_.Stop();
  // A scraper that connected and sent nothing would otherwise keep the
  // server up until its timeout.
  const std::vector<MetricsSession*> open(sessions_.begin(), sessions_.end());
  // Closing cancels each session's pending read or write and its timer. Each session leaves
  // sessions_ when its handlers have run and released it.
  for (MetricsSession* session : open) session->Close();
}

void MetricsListener::OnAccepted(tcp::socket socket) {
  if (sessions_.size() < kMaxMetricsSessions) {
    std::make_shared<MetricsSession>(std::move(socket), *this)->Start();
  }  // else closed as it goes out of scope
}

}  // namespace vireo::tag_server
