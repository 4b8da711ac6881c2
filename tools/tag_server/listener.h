#pragma once
// A listening socket that hands each connection it accepts on: the download
// listener's and the metrics listener's. Out of descriptors or memory, it
// waits a moment and accepts again rather than spinning; once stopped, it
// accepts nothing more.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vireo::tag_server {

class Listener {
 public:
  using OnAccepted = std::function<void(boost::asio::ip::tcp::socket)>;

  Listener(boost::asio::io_context& io, OnAccepted on_accepted);

  // Binds `address`:`port` and starts accepting. Throws tools::ToolError
  // "OPTION: not an IP address: ADDRESS", or "cannot listen on
  // ADDRESS:PORT`purpose`: why".
  boost::asio::ip::tcp::endpoint Start(const std::string& option, const std::string& address,
                                       uint16_t port, const std::string& purpose);
  // Closes the listening socket; nothing more is accepted.
  void Stop();

 private:
  void Accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;
  OnAccepted on_accepted_;
  bool stopped_ = false;
};

}  // namespace vireo::tag_server
