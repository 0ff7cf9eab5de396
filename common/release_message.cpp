/*
 * Builds the exact text a release signature covers. The hash is trimmed and lower-cased and the
 * minimum launcher version is trimmed, while the other facts are used as given. A control
 * character in any fact, checked after that cleanup, yields nullopt instead of a message.
 */
#include "common/release_message.h"

#include <algorithm>

namespace nimbra {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool has_control(std::string_view s) {
    // Bytes below 0x20 and DEL count, so a newline inside a fact is refused. Bytes of 0x80 and
    // above pass.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<std::string> release_signing_message(const ReleaseFacts& facts) {
    std::string sha = trimmed(facts.payload_sha256);
    // Only ASCII capital letters change, e.g. "AB12" becomes "ab12".
    std::transform(sha.begin(), sha.end(), sha.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    const std::string min_version = trimmed(facts.launcher_min_version);
    for (std::string_view field : {std::string_view(facts.version), std::string_view(facts.platform),
                                   std::string_view(facts.channel), std::string_view(sha), std::string_view(min_version)}) {
        if (has_control(field)) return std::nullopt;
    }
    std::string text = "nimbra-fiscal release signature v1\n";
    text += "version=" + facts.version + "\n";
    text += "platform=" + facts.platform + "\n";
    text += "channel=" + facts.channel + "\n";
    text += "payload_sha256=" + sha + "\n";
    text += "launcher_min_version=" + min_version + "\n";
    text += std::string("mandatory=") + (facts.mandatory ? "true" : "false") + "\n";
    return text;
}

}  // namespace nimbra
