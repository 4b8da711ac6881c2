/*
 * Grows each section's recorded raw size up to the next FileAlignment boundary when the bytes
 * after its data are all zero. It first checks the DOS and PE headers and the optional header's
 * size, and refuses images whose certificate table entry is set. It then walks the sections that
 * have raw data in file order, requiring the first to start at SizeOfHeaders, each next one to
 * start at the previous one's aligned end, and the last to end exactly at the file's end. Sizes
 * are rewritten in place, and the checksum is recomputed only when one changed.
 */
#include "tools/image_finisher/section_layout.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/pe_layout.h"
#include "tools/common/pe_checksum.h"

namespace vireo::finisher {
namespace {

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
  return ReadLittleEndian32(bytes.data() + at);
}
uint16_t Read16(const std::vector<uint8_t>& bytes, size_t at) {
  return ReadLittleEndian16(bytes.data() + at);
}

LayoutResult Problem(const std::string& text) {
  LayoutResult result;
  result.problem = text;
  return result;
}

struct Section {
  size_t header;  // offset of its section header
  uint32_t raw_offset;
  uint32_t raw_size;
};

}  // namespace

LayoutResult AlignSectionRawSizes(std::vector<uint8_t>* image) {
  std::vector<uint8_t>& file = *image;
  if (file.size() < pe::kDosHeaderSize || file[0] != 'M' || file[1] != 'Z') {
    return Problem("not a PE image");
  }
  // The PE header offset comes from the file, so it is bounds-checked before use; comparing by
  // subtraction keeps the sum of offset and header size from overflowing.
  const size_t pe_headers = Read32(file, pe::kPeHeaderOffsetField);
  if (pe_headers > file.size() || file.size() - pe_headers < pe::kOptionalHeader ||
      Read32(file, pe_headers) != 0x00004550) {
    return Problem("not a PE image");
  }
  const size_t count = Read16(file, pe_headers + pe::kSectionCountField);
  const size_t optional_size = Read16(file, pe_headers + pe::kOptionalHeaderSizeField);
  const size_t optional = pe_headers + pe::kOptionalHeader;
  // Two bytes are needed to read the magic; an unknown magic yields no layout, and the image is
  // refused as neither PE32 nor PE32+.
  const pe::OptionalHeaderLayout* layout =
      file.size() - optional < 2
          ? nullptr
          : pe::OptionalHeaderLayoutFor(Read16(file, optional + pe::kMagicField));
  // The fields read below lie before the data directories.
  if (!layout || optional_size < layout->data_directories ||
      file.size() - optional < optional_size) {
    return Problem("not a PE32 or PE32+ image");
  }
  const uint32_t alignment = Read32(file, optional + pe::kFileAlignmentField);
  const uint32_t headers_size = Read32(file, optional + pe::kHeadersSizeField);
  const size_t checksum_field = optional + pe::kChecksumField;
  // The power-of-two test clears the lowest set bit: 0x200 passes, while 0x300 fails because 0x300
  // & 0x2FF is 0x200.
  if (alignment < 512 || (alignment & (alignment - 1)) != 0) {
    return Problem("FileAlignment is not a power of two of at least 512");
  }
  const size_t table = optional + optional_size;
  // Dividing the room left instead of multiplying count by the header size keeps a large count
  // from overflowing.
  if ((file.size() - table) / pe::kSectionHeaderSize < count) {
    return Problem("section table cut off");
  }
  // An image with fewer data directories, or an optional header too short to
  // hold entry 4, has no certificate table.
  const bool has_certificate_entry =
      Read32(file, optional + layout->directory_count_field) > pe::kCertificateDirectory &&
      optional_size >= layout->certificate_entry_field + pe::kDataDirectoryEntrySize;
  // A nonzero offset or size in the certificate entry counts as signed.
  if (has_certificate_entry && (Read32(file, optional + layout->certificate_entry_field) != 0 ||
                                Read32(file, optional + layout->certificate_entry_field + 4) != 0)) {
    return Problem("the image is signed already; align it before signing");
  }

  std::vector<Section> sections;
  for (size_t i = 0; i < count; ++i) {
    const size_t header = table + i * pe::kSectionHeaderSize;
    const Section section{header, Read32(file, header + pe::kSectionRawOffsetField),
                          Read32(file, header + pe::kSectionRawSizeField)};
    // Sections without raw data occupy no file bytes and take no part in the contiguity check
    // below.
    if (section.raw_size != 0) sections.push_back(section);
  }
  std::sort(sections.begin(), sections.end(),
            [](const Section& a, const Section& b) { return a.raw_offset < b.raw_offset; });

  LayoutResult result;
  // The first section's data must begin exactly where SizeOfHeaders says the headers end.
  uint64_t expected = headers_size;
  for (size_t i = 0; i < sections.size(); ++i) {
    Section& section = sections[i];
    if (section.raw_offset != expected) {
      return Problem("section raw data at " + std::to_string(section.raw_offset) +
                     " where the previous part of the file ends at " + std::to_string(expected));
    }
    const uint64_t end = uint64_t{section.raw_offset} + section.raw_size;
    // Rounds up in 64 bits: an end of 0x1234 with alignment 0x200 gives 0x1433 / 0x200 = 10, times
    // 0x200 = 0x1400.
    const uint64_t aligned = (end + alignment - 1) / alignment * alignment;
    // The next section's start bounds the padding, and the last section is bounded by the file's
    // end; a next start beyond the file is refused as well.
    const uint64_t limit = i + 1 < sections.size() ? sections[i + 1].raw_offset : file.size();
    if (aligned > limit || limit > file.size()) {
      return Problem("section raw data at " + std::to_string(section.raw_offset) +
                     " runs past the next part of the file");
    }
    if (aligned != end) {
      // Only all-zero padding may be absorbed into the section, so no nonzero byte is ever claimed
      // by it.
      if (!std::all_of(file.begin() + end, file.begin() + aligned, [](uint8_t b) { return b == 0; })) {
        return Problem("the bytes after section raw data at " +
                       std::to_string(section.raw_offset) + " are not padding");
      }
      section.raw_size = static_cast<uint32_t>(aligned - section.raw_offset);
      WriteLittleEndian32(image->data() + section.header + pe::kSectionRawSizeField,
                          section.raw_size);
      result.changed = true;
    }
    // The next section must begin at this aligned end, so any gap between sections is refused.
    expected = aligned;
  }
  // Bytes left over after the last section's aligned end are refused rather than left outside the
  // section table.
  if (expected != file.size()) {
    return Problem("the file goes on for " + std::to_string(file.size() - expected) +
                   " bytes after its last section");
  }
  // The checksum is computed over the already updated file, with the checksum field's own bytes
  // excluded.
  if (result.changed) {
    WriteLittleEndian32(image->data() + checksum_field,
                       tools::ComputePeChecksum(file, checksum_field));
  }
  result.ok = true;
  return result;
}

}  // namespace vireo::finisher
