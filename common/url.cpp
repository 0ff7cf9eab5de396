/*
 * Parses a URL just far enough to get its scheme, host and port, recognizes loopback hosts, and
 * decides which service URLs are allowed: any https URL, or http only to a loopback host.
 * split_url lower-cases scheme and host, which both other checks rely on.
 */
#include "common/url.h"

#include <algorithm>
#include <cctype>

namespace nimbra {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_ipv4_loopback(std::string_view host) {
    int fields = 0;
    std::size_t i = 0;
    int first = -1;
    while (i <= host.size()) {
        std::size_t j = host.find('.', i);
        if (j == std::string_view::npos) j = host.size();
        std::string_view field = host.substr(i, j - i);
        if (field.empty() || field.size() > 3) return false;
        int value = 0;
        for (char c : field) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (fields == 0) first = value;
        ++fields;
        i = j + 1;
        if (j == host.size()) break;
    }
    return fields == 4 && first == 127;
}

}  // namespace

bool split_url(std::string_view url, UrlParts& out) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    out.scheme = lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
    std::string_view host;
    std::string_view port;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    out.host = lower(host);
    out.port = std::string(port);
    return true;
}

bool is_loopback_host(std::string_view host) {
    const std::string h = lower(host);
    // Only the compact IPv6 form "::1" is recognized.
    return h == "localhost" || h == "::1" || is_ipv4_loopback(h);
}

bool is_allowed_service_url(std::string_view url) {
    UrlParts parts;
    if (!split_url(url, parts)) return false;
    if (parts.scheme == "https") return true;
    return parts.scheme == "http" && is_loopback_host(parts.host);
}

}  // namespace nimbra
