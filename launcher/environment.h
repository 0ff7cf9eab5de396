// The environment handed to child processes, kept in its original order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::launcher {

class Environment {
public:
    // Names compare without regard to letter case on Windows, exactly elsewhere.
    explicit Environment(bool caseInsensitiveNames);
    static Environment fromEntries(const std::vector<std::string>& entries, bool caseInsensitiveNames);

    std::optional<std::string> get(std::string_view name) const;
    // Set or empty counts as absent here: the launcher treats both alike.
    std::string value(std::string_view name) const;
    bool hasValue(std::string_view name) const { return !value(name).empty(); }

    // Drops every variable of that name and adds it last.
    void setLast(std::string_view name, std::string_view value);
    // Keeps the variable's place; adds it last when absent.
    void setInPlace(std::string_view name, std::string_view value);
    // Puts a folder in front of a search-path variable.
    void prependPath(std::string_view name, std::string_view folder, char listSeparator);
    void remove(std::string_view name);

    std::vector<std::string> entries() const;  // "NAME=value"
    bool caseInsensitive() const { return caseInsensitive_; }

private:
    bool sameName(std::string_view a, std::string_view b) const;

    bool caseInsensitive_;
    std::vector<std::pair<std::string, std::string>> vars_;
};

}  // namespace nimbra::launcher
