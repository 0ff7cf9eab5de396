// Publishing an application release into the release tables the launcher reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbra::devserver {

class Database;

struct ReleaseInput {
    std::string version;
    std::string content;            // the script, as published (before compression)
    int chunks = 0;                 // 0: whole payload in payload_gzip_b64
    std::string min_launcher;
    bool mandatory = false;
    std::string platform = "windows-x64";
    std::string channel = "stable";
    std::string notes;
    bool enabled = true;
    std::string sign_key_pem;       // private key (PEM); empty: the release is not signed
};

// Rows as stored: base64 of gzip, SHA-256 of the content, pieces of the base64 text.
struct ReleaseRows {
    std::string payload_b64;
    std::string sha256;
    std::vector<std::string> chunks;
    std::string signature;  // base64 DER ECDSA P-256 over the signing message; empty when unsigned
};

// The launcher refuses more than this once decompressed.
inline constexpr std::size_t kMaxPayloadBytes = 5242880;
// The launcher reads at most 1 MiB of release rows: a payload kept whole in the row must fit
// well within that, larger ones go into chunk rows.
inline constexpr std::size_t kMaxWholePayloadChars = 1000000;
inline constexpr std::size_t kMaxNotesChars = 10000;

// Validates the input and builds the rows; throws std::invalid_argument with a clear message.
ReleaseRows build_release_rows(const ReleaseInput& input);

// Inserts the release (and its chunks) in one transaction; returns its id.
long long publish_release(Database& db, const ReleaseInput& input);

// The same rows as SQL for a hosted project (run with psql or the SQL editor).
std::string release_sql(const ReleaseInput& input);

}  // namespace nimbra::devserver
