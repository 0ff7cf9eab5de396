// Random identifiers for rows shared with the cloud.
#pragma once

#include <string>

namespace nimbra {

// A random UUID version 4, canonical lower-case 36-character form, from the operating
// system's cryptographically secure generator. Throws std::runtime_error when it fails.
std::string new_uuid4();

}  // namespace nimbra
