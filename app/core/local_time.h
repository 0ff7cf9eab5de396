// Local date-time text to the second, without fraction or zone: 2025-01-31T14:05:09.
#pragma once

#include <chrono>
#include <string>

namespace nimbra {

std::string local_iso_timestamp(std::chrono::system_clock::time_point when);
std::string local_iso_now();

}  // namespace nimbra
