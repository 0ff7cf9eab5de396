// Version texts and their order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace nimbra::launcher {

// Up to four non-negative numbers read from the left of a version text.
std::vector<int64_t> versionParts(std::string_view text);
// True when a is strictly newer than b; missing parts count as 0.
bool newerVersion(std::string_view a, std::string_view b);

}  // namespace nimbra::launcher
