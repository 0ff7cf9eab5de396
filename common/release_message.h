// The text a release signature covers. The publisher signs it and the launcher rebuilds it
// from the row it received and from what it is itself (its platform, the channel it asks
// for), so a signature made for another version or platform never verifies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra {

// The only channel the launcher asks for.
inline constexpr std::string_view kReleaseChannel = "stable";

struct ReleaseFacts {
    std::string version;               // as received
    std::string platform;              // "windows-x64", "linux-x64"
    std::string channel;
    std::string payload_sha256;        // compared trimmed and in lower case
    std::string launcher_min_version;  // trimmed; empty means any launcher
    bool mandatory = false;
};

// Line-based text, one "key=value" line per fact under a fixed first line. Nullopt when a
// fact holds a control character, which could forge another line.
std::optional<std::string> release_signing_message(const ReleaseFacts& facts);

}  // namespace nimbra
