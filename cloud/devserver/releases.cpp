/*
 * Checks a release description and turns it into stored rows: the content gzip-compressed then
 * base64-encoded, the SHA-256 hex of the uncompressed content, an optional ES256 signature, and,
 * when chunks are asked for, the base64 text cut into pieces. publish_release writes those rows
 * into the local database in one transaction and refuses a channel/platform/version that is
 * already there. release_sql writes the same rows as a PostgreSQL script, using a CTE so that each
 * chunk row points at the id of the new release. Both paths start from build_release_rows, so a
 * given input is checked the same way on either one.
 */
#include "cloud/devserver/releases.h"

#include "cloud/devserver/crypto.h"
#include "common/release_message.h"
#include "cloud/devserver/sqlite_db.h"
#include "cloud/devserver/values.h"

#include <stdexcept>

namespace nimbra::devserver {

ReleaseRows build_release_rows(const ReleaseInput& in) {
    if (in.version.empty()) throw std::invalid_argument("the version is empty");
    // The separate find('\0') is needed because the C-string set given to find_first_of ends at
    // its terminator, so a NUL inside the version would otherwise slip through.
    if (in.version.find_first_of("/\\:") != std::string::npos || in.version.find('\0') != std::string::npos) {
        throw std::invalid_argument("the version must not contain '/', '\\' or ':' (it becomes part of a file name)");
    }
    // Notes and content are not in this loop, so release notes may hold newlines and tabs.
    for (const std::string* field : {&in.version, &in.platform, &in.channel, &in.min_launcher}) {
        for (char c : *field) {
            // The cast keeps bytes at or above 0x80, such as UTF-8 sequences, from being read as
            // negative and rejected as control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                throw std::invalid_argument("version, platform, channel and minimum launcher must not hold control characters");
            }
        }
    }
    if (in.content.empty()) throw std::invalid_argument("the payload file is empty");
    // The limit applies to the uncompressed content, before gzip and base64.
    if (in.content.size() > kMaxPayloadBytes) {
        throw std::invalid_argument("the payload has " + std::to_string(in.content.size()) +
                                    " bytes; the launcher accepts at most " + std::to_string(kMaxPayloadBytes));
    }
    if (in.chunks < 0) throw std::invalid_argument("the number of chunks must not be negative");
    if (in.notes.size() > kMaxNotesChars) {
        throw std::invalid_argument("the release notes have more than " + std::to_string(kMaxNotesChars) + " characters");
    }
    ReleaseRows rows;
    // The hash is taken over the content as given, not over the compressed text, so it can be
    // checked after decoding and decompressing.
    rows.payload_b64 = base64_encode(gzip_compress(in.content));
    rows.sha256 = sha256_hex(in.content);
    if (!in.sign_key_pem.empty()) {
        // The signed message binds the hash to version, platform, channel, minimum launcher and
        // the mandatory flag; if no message can be built from these facts, the input is refused
        // rather than published unsigned.
        const auto message = release_signing_message(
            {in.version, in.platform, in.channel, rows.sha256, in.min_launcher, in.mandatory});
        if (!message) throw std::invalid_argument("the release facts cannot be signed");
        rows.signature = base64_encode(sign_es256_der(in.sign_key_pem, *message));
    }
    // This bound applies only to a payload kept whole in one row; a chunked payload is limited
    // here only by kMaxPayloadBytes on its uncompressed size.
    if (in.chunks == 0 && rows.payload_b64.size() > kMaxWholePayloadChars) {
        throw std::invalid_argument("the compressed payload has " + std::to_string(rows.payload_b64.size()) +
                                    " base64 characters, too many for the launcher's release query; publish it with "
                                    "--chunks N");
    }
    if (in.chunks > 0) {
        const std::size_t n = static_cast<std::size_t>(in.chunks);
        // More chunks than characters would produce empty pieces, so that case is refused.
        if (n > rows.payload_b64.size()) {
            throw std::invalid_argument("more chunks (" + std::to_string(n) + ") than payload characters (" +
                                        std::to_string(rows.payload_b64.size()) + ")");
        }
        // The first `extra` chunks get one more character. For example, 10 characters in 3 chunks
        // gives base 3 and extra 1, so lengths 4, 3 and 3 at offsets 0, 4 and 7; joining the
        // chunks in index order gives back the text.
        const std::size_t base = rows.payload_b64.size() / n, extra = rows.payload_b64.size() % n;
        std::size_t pos = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t len = base + (i < extra ? 1 : 0);
            rows.chunks.push_back(rows.payload_b64.substr(pos, len));
            pos += len;
        }
    }
    return rows;
}

namespace {
// An empty string becomes SQL NULL, so optional fields are stored as null and not as empty text.
SqlValue optional_text(const std::string& s) {
    if (s.empty()) return std::monostate{};
    return s;
}
}  // namespace

// The rows are built and checked before the transaction opens, so bad input never touches the
// database.
long long publish_release(Database& db, const ReleaseInput& in) {
    ReleaseRows rows = build_release_rows(in);
    Transaction tx(db);
    // The duplicate check runs inside the same transaction as the insert, so both see the same
    // state of app_releases.
    Statement exists = db.prepare("SELECT 1 FROM app_releases WHERE channel = ? AND platform = ? AND version = ?");
    exists.bind(1, in.channel).bind(2, in.platform).bind(3, in.version);
    if (exists.step()) {
        throw std::invalid_argument("version " + in.version + " is already published for " + in.channel + "/" + in.platform);
    }
    Statement insert = db.prepare(
        "INSERT INTO app_releases(channel, platform, version, payload_gzip_b64, payload_sha256, payload_chunk_count, "
        "launcher_min_version, release_notes, mandatory, enabled, published_at, signature) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?) RETURNING id");
    // A chunked release stores an empty string, not NULL, in payload_gzip_b64, and records the
    // number of chunks; a count of 0 means the whole payload is in that column.
    insert.bind_all({in.channel, in.platform, in.version, rows.chunks.empty() ? SqlValue(rows.payload_b64) : SqlValue(""),
                     rows.sha256, static_cast<long long>(rows.chunks.size()), optional_text(in.min_launcher),
                     optional_text(in.notes), in.mandatory ? 1LL : 0LL, in.enabled ? 1LL : 0LL, now_utc_text(),
                     optional_text(rows.signature)});
    if (!insert.step()) throw std::runtime_error("the release row was not stored");
    long long id = insert.integer(0);
    // The statement is stepped until it reports no more rows, so it is complete before the chunk
    // inserts run.
    while (insert.step()) {
    }
    // Chunk rows are numbered from 0 in cutting order; the reader must join them by chunk_index to
    // rebuild the base64 text.
    for (std::size_t i = 0; i < rows.chunks.size(); ++i) {
        db.prepare("INSERT INTO app_release_payload_chunks(release_id, chunk_index, data) VALUES (?, ?, ?)")
            .bind_all({id, static_cast<long long>(i), rows.chunks[i]})
            .run();
    }
    // If anything throws before this line, tx is never committed.
    tx.commit();
    return id;
}

namespace {
// Single quotes are doubled, so O'Brien becomes 'O''Brien'; no other character is changed.
std::string sql_literal(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}
std::string sql_optional(const std::string& s) { return s.empty() ? "null" : sql_literal(s); }
}  // namespace

// The script runs between begin and commit. The insert sits in a CTE with RETURNING id, and the
// chunk insert reads that id from the CTE, so both happen in one statement.
std::string release_sql(const ReleaseInput& in) {
    ReleaseRows rows = build_release_rows(in);
    std::string sql = "begin;\n";
    sql += "with release as (\n  insert into public.app_releases (channel, platform, version, payload_gzip_b64, "
           "payload_sha256, payload_chunk_count, launcher_min_version, release_notes, mandatory, enabled, signature)\n"
           "  values (" +
           sql_literal(in.channel) + ", " + sql_literal(in.platform) + ", " + sql_literal(in.version) + ", " +
           sql_literal(rows.chunks.empty() ? rows.payload_b64 : std::string()) + ", " + sql_literal(rows.sha256) + ", " +
           std::to_string(rows.chunks.size()) + ", " + sql_optional(in.min_launcher) + ", " + sql_optional(in.notes) +
           ", " + (in.mandatory ? "true" : "false") + ", " + (in.enabled ? "true" : "false") + ", " +
           sql_optional(rows.signature) + ")\n  returning id\n)";
    // Without chunks, the script ends by selecting the new id, so running it shows that id.
    if (rows.chunks.empty()) {
        sql += "\nselect id from release;\n";
    } else {
        sql += "\ninsert into public.app_release_payload_chunks (release_id, chunk_index, data)\nselect release.id, c.idx, "
               "c.data from release, (values\n";
        for (std::size_t i = 0; i < rows.chunks.size(); ++i) {
            // Rows are separated by commas and only the last one is followed by a bare newline;
            // two chunks give "(0, 'ab'),\n  (1, 'cd')\n".
            sql += "  (" + std::to_string(i) + ", " + sql_literal(rows.chunks[i]) + ")" +
                   (i + 1 < rows.chunks.size() ? ",\n" : "\n");
        }
        sql += ") as c(idx, data);\n";
    }
    sql += "commit;\n";
    return sql;
}

}  // namespace nimbra::devserver
