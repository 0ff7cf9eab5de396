/*
 * Reads version texts into numeric parts and orders them. versionParts lowercases the text, drops
 * one leading v, trims blanks, and collects up to four numbers separated by dots, dashes or plus
 * signs. newerVersion compares two texts part by part on those numbers.
 */
#include "launcher/version.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

namespace nimbra::launcher {
namespace {

// The same characters as the C locale's isspace, tested without depending on the locale.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Accepts only a non-empty run of ASCII digits. Before each digit it checks that v * 10 + d cannot
// exceed the int64 maximum, so an overlong number fails instead of wrapping.
bool toInt64(std::string_view field, int64_t& out) {
    if (field.empty()) return false;
    int64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        const int d = c - '0';
        if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

}  // namespace

std::vector<int64_t> versionParts(std::string_view text) {
    std::string s(text);
    // Lowercasing lets a leading V be removed too.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view v = s;
    // The v is removed before the blanks are trimmed, so only a v in the very first character is
    // dropped.
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    while (!v.empty() && isSpace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && isSpace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);

    std::vector<int64_t> parts;
    std::size_t i = 0;
    while (i < v.size() && parts.size() < 4) {
        // A run of separators is skipped one character at a time, so "1..2" reads as 1, 2.
        if (v[i] == '.' || v[i] == '-' || v[i] == '+') {
            ++i;
            continue;
        }
        std::size_t j = v.find_first_of(".-+", i);
        if (j == std::string_view::npos) j = v.size();
        int64_t n;
        // Reading stops at the first field that is not all digits. Example: "1.2.3-beta" gives 1,
        // 2, 3, and "1.2rc" gives only 1.
        if (!toInt64(v.substr(i, j - i), n)) break;
        parts.push_back(n);
        i = j;
    }
    return parts;
}

bool newerVersion(std::string_view a, std::string_view b) {
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t x = i < pa.size() ? pa[i] : 0;
        const int64_t y = i < pb.size() ? pb[i] : 0;
        // The first differing part decides. Example: "1.10" against "1.9" compares 10 with 9 and
        // is newer.
        if (x != y) return x > y;
    }
    // Equal parts, counting missing ones as 0, are not newer: "1.2" against "1.2.0" gives false
    // both ways.
    return false;
}

}  // namespace nimbra::launcher
