#pragma once
// A place in a per-client count, given back when it ends: a connection's
// (which also holds one of the server's places), or a request's in progress
// when a trusted proxy forwarded it.

#include <cstddef>
#include <string>
#include <unordered_map>

namespace vireo::tag_server {

class ClientSlot {
 public:
  // Counts one for `client` in `count`, and one in `total` unless null.
  ClientSlot(std::unordered_map<std::string, size_t>& count, std::string client, size_t* total);
  ~ClientSlot();
  ClientSlot(const ClientSlot&) = delete;
  ClientSlot& operator=(const ClientSlot&) = delete;

 private:
  std::unordered_map<std::string, size_t>& count_;
  std::string client_;
  size_t* total_;
};

}  // namespace vireo::tag_server
