// Whole counts as the window shows them.
#pragma once

#include <string>

namespace nimbra {

// Thousands grouped by dots, as amounts are: 12000 -> "12.000".
std::string count_text(long long value);

}  // namespace nimbra
