// Names the calling thread so that stack dumps and debuggers show what it is doing.
#pragma once

#include <string_view>

namespace nimbra {

// Linux keeps at most 15 characters of a thread name; longer names are cut there.
void set_current_thread_name(std::string_view name);

}  // namespace nimbra
