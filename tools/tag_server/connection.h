#pragma once
// One client connection: reads each request's header within the limits,
// has PlanResponse plan the answer, and sends the plan's pieces: the HTTP
// header and the tagged stub's own headers from memory, the unchanged body
// from the stub's private copy with sendfile (no copy through the process),
// and the tail with the tag's certificate table from memory. Its memory is
// the request buffer and the response header, whatever the stub's size. A
// failure inside one of its handlers ends this connection alone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "tools/tag_server/access_log.h"
#include "tools/tag_server/client_slot.h"
#include "tools/tag_server/connection_host.h"
#include "tools/tag_server/request_head_parser.h"
#include "tools/tag_server/response_plan.h"

namespace vireo::tag_server {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `refusal` (429 or 503) answers with that status as soon as the
  // connection starts, then closes it; 0 serves. `slot` counts a served
  // connection against its client and the server's limit. `proxy` is the
  // peer's address when it is a trusted proxy: each request's client is then
  // the one it forwards.
  Connection(boost::asio::ip::tcp::socket socket, ConnectionHost& server, std::string client,
             std::optional<boost::asio::ip::address> proxy, std::unique_ptr<ClientSlot> slot,
             unsigned refusal);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // Ends the connection at once; pending operations finish with an error.
  void Close();
  // Ends the connection after the response in progress, or now when there is
  // none (waiting for a request, or part of one, counts as none).
  void Drain();

  // Called with each request's target before it is planned; a test makes it
  // throw to fail a handler. Null (the default) calls nothing.
  static void SetBeforePlanForTesting(void (*hook)(std::string_view target));

 private:
  // Runs `step` of a handler; an exception ends this connection, not the server.
  template <class Step>
  void Guarded(Step&& step);
  void Refuse();
  void ReadRequest();
  void OnHeader(const boost::system::error_code& error, size_t header_bytes);
  // Behind a trusted proxy: the request's client, for the log and its
  // limit; 429 when that client is over it, else 0.
  unsigned TakeForwardedClient();
  // The pieces of plan_, its header first.
  void PreparePieces();
  // Sends plan_ as the response.
  void StartSending();
  void Send();
  // `written` bytes of the memory pieces before `end` reached the socket.
  void OnWritten(size_t end, const boost::system::error_code& error, size_t written);
  void SendFilePiece();
  // A response is written in pieces (header and stub headers, body, tail):
  // corked, they leave as full segments, and uncorking sends the last one.
  void Cork(bool on);
  void OnSent();
  void Abort();
  void Log();
  void Linger();
  void ArmDeadline(std::chrono::seconds from_now);
  void WaitForDeadline();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_;
  ConnectionHost& server_;
  std::unique_ptr<ClientSlot> slot_;
  unsigned refusal_;
  std::string peer_;  // the peer's address, as logged
  std::optional<boost::asio::ip::address> proxy_;
  std::unique_ptr<ClientSlot> forwarded_slot_;  // the request's, behind a proxy
  bool closed_ = false;

  boost::beast::flat_buffer buffer_;
  std::optional<RequestHeadParser> parser_;

  // The response in progress: its plan (which keeps its stub alive), its
  // pieces and progress.
  bool responding_ = false;
  ResponsePlan plan_;
  std::string head_;
  std::vector<PieceBytes> pieces_;  // the response header first
  size_t next_piece_ = 0;
  uint64_t piece_done_ = 0;
  uint64_t body_sent_ = 0;
  AccessRecord record_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vireo::tag_server
