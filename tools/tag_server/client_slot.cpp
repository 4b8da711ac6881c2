/*
 * Holds one place in a shared per-client count while alive. The constructor adds one for the
 * client and for the total, and the destructor takes both back, erasing a client whose count
 * reaches zero.
 */
#include "tools/tag_server/client_slot.h"

#include <utility>

namespace vireo::tag_server {

ClientSlot::ClientSlot(std::unordered_map<std::string, size_t>& count, std::string client,
                       size_t* total)
    : count_(count), client_(std::move(client)), total_(total) {
  ++count_[client_];
  if (total_) ++*total_;
}

ClientSlot::~ClientSlot() {
  if (total_) --*total_;
  const auto found = count_.find(client_);
  if (found != count_.end() && --found->second == 0) count_.erase(found);
}

}  // namespace vireo::tag_server
