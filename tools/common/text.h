#pragma once
// Small text rules the host tools share: blanks around a value (HTTP's
// optional white space), ASCII case, prefixes, and bytes as hex.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vireo::tools {

// `text` without the spaces and tabs around it.
std::string_view Trim(std::string_view text);

// Equal when ASCII letters are folded to lower case; other bytes as they are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

bool StartsWith(std::string_view text, std::string_view prefix);

// `size` bytes as two lowercase hex digits each.
std::string LowercaseHex(const uint8_t* bytes, size_t size);

}  // namespace vireo::tools
