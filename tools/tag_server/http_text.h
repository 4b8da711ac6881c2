#pragma once
// The small text rules HTTP fields share: optional white space around
// values, and names and tokens compared without regard to ASCII case.

#include <string_view>

namespace vireo::tag_server {

// `text` without the spaces and tabs around it.
std::string_view Trim(std::string_view text);

// Equal when ASCII letters are folded to lower case; other bytes as they are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace vireo::tag_server
