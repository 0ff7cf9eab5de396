// Small address helpers shared by the launcher and the application's cloud client.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

struct UrlParts {
    std::string scheme;  // lower case, without "://"
    std::string host;    // lower case, IPv6 without brackets
    std::string port;    // empty when absent
};

// Splits "scheme://[user@]host[:port][/...]"; false when the text is not of that shape.
bool split_url(std::string_view url, UrlParts& out);

// "localhost", 127.0.0.0/8 in dotted decimal, or ::1.
bool is_loopback_host(std::string_view host);

// https anywhere, plain http only towards a loopback host.
bool is_allowed_service_url(std::string_view url);

}  // namespace nimbra
