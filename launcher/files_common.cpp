/*
 * Joins a folder and a name with the platform separator, adding none when the folder is empty or
 * already ends in one or '/'.
 */
#include "launcher/files.h"

namespace nimbra::launcher::files {

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != kSeparator && out.back() != '/') out += kSeparator;
    out += name;
    return out;
}

}  // namespace nimbra::launcher::files
