/*
 * Decompresses a gzip stream of one or more members with zlib into a string, and refuses any
 * output that would pass a caller's limit. Input is handed to zlib in pieces of at most UINT_MAX
 * bytes. Output passes through a 64 KiB stack buffer whose usable room is capped, so at most one
 * byte past the limit is ever produced. After a successful init, every exit goes through
 * inflateEnd, and the first error text recorded is the one reported.
 */
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "common/gzip.h"

namespace nimbra {

std::optional<std::string> gunzip_limited(std::string_view compressed, std::size_t limit, std::string* error_out,
                                          bool* too_large) {
    *too_large = false;
    auto failed = [&](std::string text) {
        *error_out = std::move(text);
        return std::optional<std::string>();
    };
    if (compressed.empty()) return failed("gzip: empty stream");

    z_stream zs{};
    // 16 + MAX_WBITS: gzip wrapper only, with its CRC-32 and length checked by zlib.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return failed("gzip: decompressor unavailable");

    std::string out;
    // One byte beyond the limit tells a cut from content that fits exactly.
    const std::size_t want = limit + 1;
    const auto* in = reinterpret_cast<const Bytef*>(compressed.data());
    std::size_t inLeft = compressed.size();
    std::string error;
    char buffer[64 * 1024];

    while (true) {
        if (zs.avail_in == 0 && inLeft > 0) {
            // avail_in is a uInt, so larger input is handed over in pieces.
            const std::size_t take = inLeft > UINT_MAX ? UINT_MAX : inLeft;
            zs.next_in = const_cast<Bytef*>(in);
            zs.avail_in = static_cast<uInt>(take);
            in += take;
            inLeft -= take;
        }
        // Room shrinks as out nears want. For example, with limit 10 and 8 bytes already out, want
        // is 11 and room is 3, so out can reach 11 at most, which sets too_large.
        const std::size_t room = std::min(sizeof buffer, want - out.size());
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, room - zs.avail_out);
        if (out.size() >= want) {
            *too_large = true;
            error = "too large";
            break;
        }
        if (rc == Z_STREAM_END) {
            // The end of a member with no input left is success. Any remaining bytes are read as
            // another member.
            if (zs.avail_in == 0 && inLeft == 0) break;
            // Another member follows: its header is checked like the first one's.
            if (inflateReset(&zs) != Z_OK) {
                error = "gzip: decompressor failure";
                break;
            }
            continue;
        }
        if (rc == Z_OK) continue;
        // All input is used up, but the member is not finished, so the stream was cut short.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0) {
            error = "unexpected EOF";
            break;
        }
        error = std::string("gzip: ") + (zs.msg ? zs.msg : "invalid data");
        break;
    }
    if (inflateEnd(&zs) != Z_OK && error.empty()) error = "gzip: decompressor failure";
    if (!error.empty()) return failed(error);
    return out;
}

}  // namespace nimbra
