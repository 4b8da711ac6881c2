#include "tools/release/pe_checksum_check.h"

#include "base/byte_order.h"
#include "tools/common/pe_checksum.h"
#include "tools/tagger/signed_image.h"

namespace vireo::release {

PeChecksumCheck CheckPeChecksum(const std::vector<uint8_t>& file) {
  // ParseSignedImage checks that the whole optional header lies in the file.
  const uint32_t field = tagger::ParseSignedImage(file).checksum_field;
  PeChecksumCheck check;
  check.stored = ReadLittleEndian32(file.data() + field);
  check.computed = tools::ComputePeChecksum(file, field);
  return check;
}

}  // namespace vireo::release
