// The release service's rows and the update state file, with their JSON rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/result.h"

namespace nimbra::launcher {

struct ReleaseInfo {
    int64_t id = 0;
    std::string version;
    std::string payloadGzipB64;
    std::string payloadSha256;
    int64_t payloadChunkCount = 0;
    std::string launcherMinVersion;
    std::string releaseNotes;
    bool mandatory = false;
    std::string publishedAt;
    std::string signature;  // base64 DER ECDSA P-256 over the release's signing message
};

struct PayloadChunk {
    int64_t chunkIndex = 0;
    std::string data;
};

struct UpdateState {
    std::string version;
    std::string scriptPath;
    std::string sha256;
};

// An installed update that failed the probes on this computer: it is not started again.
struct FailedUpdate {
    std::string version;
    std::string sha256;
};

// The highest version ever installed here, or refused after failing its probes: no release
// at or below it is installed again, whatever became of the installed file.
struct VersionFloor {
    std::string version;
};

// Reads one JSON value from the start of the body (what follows it is not read) as an
// array of rows. Null or absent keys leave a field empty; a value of the wrong type fails
// the whole decoding; unknown keys are ignored; key names match without regard to case.
Result<std::vector<ReleaseInfo>> decodeReleases(std::string_view body);
Result<std::vector<PayloadChunk>> decodeChunks(std::string_view body);

// Lenient: anything unreadable leaves the affected field, or the whole record, empty.
UpdateState decodeUpdateState(std::string_view text);
// Compact, keys in record order, <, > and & escaped as \u003c, \u003e, \u0026.
std::string encodeUpdateState(const UpdateState& state);
FailedUpdate decodeFailedUpdate(std::string_view text);
std::string encodeFailedUpdate(const FailedUpdate& failed);
VersionFloor decodeVersionFloor(std::string_view text);
std::string encodeVersionFloor(const VersionFloor& floor);
std::string jsonQuote(std::string_view text);

}  // namespace nimbra::launcher
