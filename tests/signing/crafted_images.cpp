/*
 * Builds altered copies of a signed PE image for signing tests, returning each as a new byte
 * vector. Each builder reads where the certificate table lies and how large it is, copies the
 * image bytes it keeps, and adds new bytes. Three of them then point the certificate table
 * directory entry at the result through SetTable. They grow the certificate set inside the PKCS#7
 * DER, move the NT headers inside the certificate entry, add a section and place the table at a
 * chosen offset, or rewrite SizeOfHeaders.
 */
#include "tests/signing/crafted_images.h"

#include <algorithm>
#include <stdexcept>

#include "tests/signing/signature_table.h"
#include "tests/support/pe_image.h"

namespace vireo::test {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kDosHeaderSize = pe::kDosHeaderSize;
constexpr size_t kPeHeaderOffsetField = pe::kPeHeaderOffsetField;
constexpr size_t kCertificateHeaderSize = pe::kCertificateHeaderSize;
constexpr size_t kSectionCountField = pe::kSectionCountField;
// Offset of SizeOfHeaders from the start of the PE header, so callers add the image's PE header
// offset.
constexpr size_t kSizeOfHeadersField = pe::kOptionalHeader + pe::kHeadersSizeField;
constexpr size_t kSectionHeaderSize = pe::kSectionHeaderSize;

// The layout of `image`'s optional header, as its magic says.
const pe::OptionalHeaderLayout& LayoutOf(const Bytes& image) {
  const pe::OptionalHeaderLayout* layout = pe::OptionalHeaderLayoutFor(
      ReadLe16(image, PeHeaderOffset(image) + kOptionalHeaderMagicField));
  // Throws instead of returning a null layout, so callers can use the field offsets directly.
  if (!layout) throw std::invalid_argument("unknown optional header magic");
  return *layout;
}

// Writes the certificate table directory entry, offset then size at four bytes each, relative to
// pe. The layout comes from file's own PE header offset and magic, so file must already point at
// its headers.
void SetTable(Bytes& file, uint32_t pe, size_t offset, size_t size) {
  const size_t entry = pe + LayoutOf(file).certificate_table_offset_field;
  WriteLe32(file, entry, static_cast<uint32_t>(offset));
  WriteLe32(file, entry + 4, static_cast<uint32_t>(size));
}

// A DER element's place in a block: written here from the DER rules rather
// than taken from the tagger, for any length form.
struct DerPlace {
  size_t offset;
  // Tag byte plus length bytes: 2 in the short form, 2 + count in the long form. For example, 30
  // 82 01 23 gives header 4 and length 0x123.
  size_t header;
  size_t length;
  size_t contents() const { return offset + header; }
  size_t end() const { return offset + header + length; }
};

// Reads one element with a one-byte tag, checking the length bytes and the element's end against
// the block.
DerPlace ReadDerPlace(const Bytes& der, size_t offset) {
  if (offset + 2 > der.size()) throw std::invalid_argument("DER header past the block");
  DerPlace place{offset, 2, der[offset + 1]};
  if (place.length & 0x80) {
    const size_t count = place.length & 0x7F;
    if (offset + 2 + count > der.size()) throw std::invalid_argument("DER length past the block");
    place.length = 0;
    for (size_t i = 0; i < count; ++i) place.length = (place.length << 8) | der[offset + 2 + i];
    place.header += count;
  }
  if (place.end() > der.size()) throw std::invalid_argument("DER element past the block");
  return place;
}

// Writes the tag, the shortest definite length and the contents. For 300 bytes of contents the
// length goes out as 82 01 2C.
void AppendDer(Bytes& out, uint8_t tag, const Bytes& contents) {
  out.push_back(tag);
  if (contents.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(contents.size()));
  } else {
    Bytes length;
    for (size_t rest = contents.size(); rest != 0; rest >>= 8) {
      length.insert(length.begin(), static_cast<uint8_t>(rest));
    }
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
}

// Copies the half-open range [begin, end).
Bytes Slice(const Bytes& bytes, size_t begin, size_t end) {
  return Bytes(bytes.begin() + begin, bytes.begin() + end);
}

}  // namespace

// Appends extra to the certificate set's contents, then rebuilds SignedData, the [0] wrapper and
// ContentInfo from the inside out. Each original tag is kept, but every length is recomputed,
// since growth can change a length's form. Image bytes after the table are not kept.
Bytes WithBytesEndingTheCertificateSet(const Bytes& image, const Bytes& extra) {
  const CertificateTableFacts facts = ReadCertificateTableFacts(image);
  const size_t der_at = facts.offset + kCertificateHeaderSize;
  const Bytes der(image.begin() + der_at, image.begin() + der_at + facts.der_size);
  // ContentInfo { contentType, [0] { SignedData { version, digestAlgorithms,
  // contentInfo, [0] certificates, ... } } }
  const DerPlace content_info = ReadDerPlace(der, 0);
  const DerPlace content_type = ReadDerPlace(der, content_info.contents());
  const DerPlace wrapper = ReadDerPlace(der, content_type.end());
  const DerPlace signed_data = ReadDerPlace(der, wrapper.contents());
  const DerPlace version = ReadDerPlace(der, signed_data.contents());
  const DerPlace digest_algorithms = ReadDerPlace(der, version.end());
  const DerPlace content = ReadDerPlace(der, digest_algorithms.end());
  const DerPlace certificates = ReadDerPlace(der, content.end());
  // The element after SignedData's contentInfo must carry tag 0xA0, the [0] certificate set.
  if (der[certificates.offset] != 0xA0) throw std::invalid_argument("no certificate set");

  Bytes set = Slice(der, certificates.contents(), certificates.end());
  set.insert(set.end(), extra.begin(), extra.end());
  // fields holds version through contentInfo, then the rebuilt set, then whatever followed the set
  // in SignedData.
  Bytes fields = Slice(der, signed_data.contents(), certificates.offset);
  AppendDer(fields, 0xA0, set);
  const Bytes after = Slice(der, certificates.end(), signed_data.end());
  fields.insert(fields.end(), after.begin(), after.end());
  Bytes sequence;
  AppendDer(sequence, der[signed_data.offset], fields);
  // info keeps contentType unchanged and follows it with the rebuilt wrapper.
  Bytes info = Slice(der, content_type.offset, content_type.end());
  AppendDer(info, der[wrapper.offset], sequence);

  Bytes table(kCertificateHeaderSize, 0);
  AppendDer(table, der[content_info.offset], info);
  // Pads to a multiple of 8, so 1242 bytes become 1248, and the entry's length field records the
  // padded size.
  table.resize((table.size() + 7) / 8 * 8, 0);
  WriteLe32(table, 0, static_cast<uint32_t>(table.size()));
  WriteLe16(table, 4, facts.revision);
  WriteLe16(table, 6, facts.type);
  Bytes file(image.begin(), image.begin() + facts.offset);
  file.insert(file.end(), table.begin(), table.end());
  SetTable(file, PeHeaderOffset(image), facts.offset, table.size());
  return file;
}

// Places the certificate entry, gap zero bytes and a copy of the NT headers right after the DOS
// header, so the headers lie inside the table's range. Nothing else from image is kept.
Bytes HeadersInsideTable(const Bytes& image, size_t gap) {
  const CertificateTableFacts facts = ReadCertificateTableFacts(image);
  const uint32_t pe = PeHeaderOffset(image);
  Bytes entry(image.begin() + facts.offset,
              image.begin() + facts.offset + kCertificateHeaderSize + facts.der_size);
  entry.resize(entry.size() + gap, 0);
  // The NT headers start after the entry and the gap; an entry of 1012 bytes puts them at
  // kDosHeaderSize + 1012.
  const size_t headers = kDosHeaderSize + entry.size();
  entry.insert(entry.end(), image.begin() + pe,
               image.begin() + pe + LayoutOf(image).nt_headers_size);
  entry.resize((entry.size() + 7) / 8 * 8, 0);
  // The entry's length field also covers the copied headers and the padding.
  WriteLe32(entry, 0, static_cast<uint32_t>(entry.size()));

  Bytes file(image.begin(), image.begin() + kDosHeaderSize);
  file.insert(file.end(), entry.begin(), entry.end());
  // Must come before SetTable, which finds the magic through file's own PE header offset.
  WriteLe32(file, kPeHeaderOffsetField, static_cast<uint32_t>(headers));
  SetTable(file, static_cast<uint32_t>(headers), kDosHeaderSize, entry.size());
  return file;
}

// Requires an image with no sections. Adds one code section spanning kSectionStart to kSectionEnd,
// then places the certificate table at table_offset.
Bytes WithSectionAndTableAt(const Bytes& image, uint32_t table_offset) {
  const CertificateTableFacts facts = ReadCertificateTableFacts(image);
  const uint32_t pe = PeHeaderOffset(image);
  if (ReadLe16(image, pe + kSectionCountField) != 0) {
    throw std::invalid_argument("the image already has sections");
  }
  const size_t section_table = pe + LayoutOf(image).nt_headers_size;
  Bytes file(image.begin(), image.begin() + section_table);
  Bytes section(kSectionHeaderSize, 0);
  const char kName[] = ".text";
  // Copies the name without its terminating zero; the rest of the name field stays zero.
  std::copy(kName, kName + sizeof(kName) - 1, section.begin());
  WriteLe32(section, 8, kSectionEnd - kSectionStart);   // VirtualSize
  WriteLe32(section, 12, 0x1000);                       // VirtualAddress
  WriteLe32(section, 16, kSectionEnd - kSectionStart);  // SizeOfRawData
  WriteLe32(section, 20, kSectionStart);                // PointerToRawData
  WriteLe32(section, 36, 0x60000020);                   // code, execute, read
  file.insert(file.end(), section.begin(), section.end());
  WriteLe16(file, pe + kSectionCountField, 1);
  // Zeros up to the section's raw data, then fills the section itself with 0xCC.
  file.resize(kSectionStart, 0);
  file.resize(kSectionEnd, 0xCC);

  // Pads with zeros up to table_offset. A table_offset below kSectionEnd truncates the fill
  // instead, so the table lies inside the section's raw data.
  file.resize(table_offset, 0);
  file.insert(file.end(), image.begin() + facts.offset, image.begin() + facts.offset + facts.size);
  SetTable(file, pe, table_offset, facts.size);
  return file;
}

// Returns a copy with only SizeOfHeaders set to size, even if that disagrees with the real header
// length.
Bytes WithSizeOfHeaders(const Bytes& image, uint32_t size) {
  Bytes file = image;
  WriteLe32(file, PeHeaderOffset(image) + kSizeOfHeadersField, size);
  return file;
}

}  // namespace vireo::test
