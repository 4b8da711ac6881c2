/*
 * Reads a Range header against a file of `size` bytes. The result is one inclusive range to send,
 * the whole file, or unsatisfiable. A missing, malformed or non-"bytes" header, or one listing
 * several ranges, gives the whole file rather than an error.
 */
#include "tools/tag_server/byte_range.h"

#include <optional>

#include "tools/common/text.h"

namespace vireo::tag_server {

using tools::Trim;

namespace {

// Decimal digits only; a number too large for 64 bits saturates, which
// places it past the end of any file.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The value saturates when value * 10 + digit would exceed UINT64_MAX, which is when value >
    // (UINT64_MAX - digit) / 10.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace

ByteRange ParseByteRange(std::string_view header, uint64_t size) {
  const ByteRange whole;
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size()) return whole;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    const char c = header[i];
    // ASCII capitals are lowered, so "Bytes=" and "BYTES=" also match the unit.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kUnit[i]) return whole;
  }
  const std::string_view range_set = Trim(header.substr(kUnit.size()));
  if (range_set.find(',') != std::string_view::npos) return whole;
  const size_t dash = range_set.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first_text = Trim(range_set.substr(0, dash));
  const std::string_view last_text = Trim(range_set.substr(dash + 1));

  ByteRange range;
  range.kind = ByteRange::Kind::kPart;
  if (first_text.empty()) {
    const std::optional<uint64_t> suffix = ParseNumber(last_text);
    if (!suffix) return whole;
    // A suffix range counts back from the end. With size 1000, "bytes=-300" gives 700 through 999,
    // and "-5000" gives 0 through 999.
    if (*suffix == 0 || size == 0) return ByteRange{ByteRange::Kind::kUnsatisfiable, 0, 0};
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return range;
  }
  const std::optional<uint64_t> first = ParseNumber(first_text);
  if (!first) return whole;
  // An open-ended range runs to the last byte. For an empty file this value is never used, since
  // any first is then >= size and unsatisfiable.
  std::optional<uint64_t> last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    last = ParseNumber(last_text);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return ByteRange{ByteRange::Kind::kUnsatisfiable, 0, 0};
  range.first = *first;
  // The last byte is clamped to the file: "bytes=900-5000" on 1000 bytes gives 900 through 999.
  range.last = *last >= size ? size - 1 : *last;
  return range;
}

}  // namespace vireo::tag_server
