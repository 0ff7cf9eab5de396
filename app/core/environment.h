// Environment variables behind a lookup function, so that folder rules can be tested
// with any environment.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace nimbra {

class Environment {
public:
    using Lookup = std::function<std::optional<std::string>(const std::string&)>;

    explicit Environment(Lookup lookup) : lookup_(std::move(lookup)) {}

    // The process's own environment; values are UTF-8 on every platform.
    static Environment process();
    // A fixed set of variables; every other name is unset.
    static Environment from(std::map<std::string, std::string> values);

    // nullopt when unset; an empty value stays empty.
    std::optional<std::string> get(const std::string& name) const { return lookup_(name); }

private:
    Lookup lookup_;
};

}  // namespace nimbra
