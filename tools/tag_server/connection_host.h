#pragma once
// What a connection needs of the server that holds it, and no more: the
// options, the stub to serve, whether the server is stopping, somewhere to
// count and log what it answered, a place for a forwarded request, and
// where to report a failure. The server implements it; a connection never
// sees the server itself.

#include <cstdint>
#include <memory>
#include <string>

#include "tools/tag_server/access_log.h"
#include "tools/tag_server/client_slot.h"
#include "tools/tag_server/response_plan.h"
#include "tools/tag_server/server_options.h"
#include "tools/tag_server/stub_generation.h"

namespace vireo::tag_server {

class Connection;

class ConnectionHost {
 public:
  virtual const ServerOptions& options() const = 0;
  virtual std::shared_ptr<StubGeneration> stub() const = 0;
  // Stopping: no keep-alive, no new request.
  virtual bool draining() const = 0;

  // What connections tell the metrics and the access log.
  virtual void CountPlan(const ResponsePlan& plan) = 0;
  virtual void CountResponse(unsigned status, uint64_t body_bytes) = 0;
  virtual void DownloadStarted() = 0;
  virtual void DownloadEnded() = 0;
  virtual void Log(const AccessRecord& record) = 0;

  // A place for a request forwarded from `client`; null when the client has
  // as many in progress as --max-connections-per-client allows.
  virtual std::unique_ptr<ClientSlot> TakeForwardedRequestSlot(const std::string& client) = 0;

  // A connection's handler failed: said on standard error; the connection
  // closes, the server goes on.
  virtual void ReportConnectionFailure(const std::string& client, const std::string& what) = 0;

  // The connections alive, so that the server can close or drain them.
  virtual void Register(Connection* connection) = 0;
  virtual void Unregister(Connection* connection) = 0;

 protected:
  ~ConnectionHost() = default;
};

}  // namespace vireo::tag_server
