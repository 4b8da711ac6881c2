/*
 * Wraps a TCP acceptor that keeps one accept pending at a time. Start binds the socket and arms
 * the first accept, and each completed accept hands its socket to the callback and arms the next.
 * Stop sets a flag and closes the acceptor and the retry timer, so no handler re-arms afterwards.
 */
#include "tools/tag_server/listener.h"

#include <chrono>
#include <utility>

#include "tools/common/tool_error.h"

namespace vireo::tag_server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& io, OnAccepted on_accepted)
    : acceptor_(io), retry_timer_(io), on_accepted_(std::move(on_accepted)) {}

tcp::endpoint Listener::Start(const std::string& option, const std::string& address,
                              uint16_t port, const std::string& purpose) {
  boost::system::error_code error;
  const asio::ip::address ip = asio::ip::make_address(address, error);
  if (error) throw tools::ToolError(option + ": not an IP address: " + address);
  const tcp::endpoint endpoint(ip, port);
  acceptor_.open(endpoint.protocol(), error);
  // Each step runs only if every earlier one succeeded. reuse_address lets the port be bound again
  // while its earlier connections are still in TIME_WAIT.
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw tools::ToolError("cannot listen on " + address + ":" + std::to_string(port) + purpose +
                           ": " + error.message());
  }
  Accept();
  // With port 0, this reports the port the system chose.
  return acceptor_.local_endpoint();
}

void Listener::Stop() {
  stopped_ = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
}

void Listener::Accept() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    // Stop's close completes the pending accept with an error. This flag makes that handler, and
    // any later one, return without calling back or re-arming. The handlers capture `this`, so the
    // Listener must outlive them.
    if (stopped_) return;
    if (!error) {
      on_accepted_(std::move(socket));
      Accept();
      return;
    }
    // Out of descriptors or memory: pause rather than spin.
    retry_timer_.expires_after(std::chrono::milliseconds(100));
    retry_timer_.async_wait([this](const boost::system::error_code& wait_error) {
      if (!wait_error && !stopped_) Accept();
    });
  });
}

}  // namespace vireo::tag_server
