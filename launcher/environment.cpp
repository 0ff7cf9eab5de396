/*
 * Keeps variables as an ordered list of name and value pairs, so children see them in their
 * original order. Every lookup, removal and update compares names through sameName, which ignores
 * letter case only when the object was built case-insensitive. fromEntries parses "NAME=value"
 * texts, the setters leave at most one entry for the name they touch, and entries rebuilds the
 * texts.
 */
#include "launcher/environment.h"

#include <algorithm>
#include <cctype>

namespace nimbra::launcher {

Environment::Environment(bool caseInsensitiveNames) : caseInsensitive_(caseInsensitiveNames) {}

Environment Environment::fromEntries(const std::vector<std::string>& entries, bool caseInsensitiveNames) {
    Environment env(caseInsensitiveNames);
    for (const std::string& e : entries) {
        // Windows keeps hidden entries such as "=C:=C:\x" whose name starts with '='.
        const std::size_t eq = e.find('=', e.empty() || e[0] != '=' ? 0 : 1);
        if (eq == std::string::npos) continue;
        env.vars_.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    return env;
}

bool Environment::sameName(std::string_view a, std::string_view b) const {
    if (!caseInsensitive_) return a == b;
    // Letters are compared byte by byte, and only after the lengths match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> Environment::get(std::string_view name) const {
    for (const auto& [n, v] : vars_) {
        // When duplicates exist, the first match wins.
        if (sameName(n, name)) return v;
    }
    return std::nullopt;
}

std::string Environment::value(std::string_view name) const { return get(name).value_or(std::string()); }

void Environment::remove(std::string_view name) {
    std::erase_if(vars_, [&](const auto& kv) { return sameName(kv.first, name); });
}

void Environment::setLast(std::string_view name, std::string_view value) {
    remove(name);
    vars_.emplace_back(std::string(name), std::string(value));
}

void Environment::setInPlace(std::string_view name, std::string_view value) {
    bool done = false;
    for (auto it = vars_.begin(); it != vars_.end();) {
        if (sameName(it->first, name)) {
            // The first match takes the value and later duplicates are erased. For example,
            // case-insensitive "Path" and "PATH" become one entry at Path's position.
            if (done) {
                it = vars_.erase(it);
                continue;
            }
            it->second = std::string(value);
            done = true;
        }
        ++it;
    }
    if (!done) vars_.emplace_back(std::string(name), std::string(value));
}

void Environment::prependPath(std::string_view name, std::string_view folder, char listSeparator) {
    if (folder.empty()) return;
    // An empty variable counts as absent, so no stray separator is added. For example, "/opt/x" in
    // front of "/usr/bin" with ':' gives "/opt/x:/usr/bin".
    const std::string current = value(name);
    std::string next(folder);
    if (!current.empty()) {
        next += listSeparator;
        next += current;
    }
    setInPlace(name, next);
}

std::vector<std::string> Environment::entries() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& [n, v] : vars_) out.push_back(n + "=" + v);
    return out;
}

}  // namespace nimbra::launcher
