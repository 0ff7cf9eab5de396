// The settings file "config.json": defaults and their order, reading, the two service keys
// that the build fixes, the two tokens stored protected, and the atomic save.
#pragma once

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/protected_token.h"

namespace nimbra {

// The 28 keys with their defaults, in the order of the written file. supabase_url,
// supabase_publishable_key and pix_city come from the build settings.
const nlohmann::ordered_json& default_config();
extern const nlohmann::ordered_json& DEFAULT_CONFIG;

// Stored protected in the file, plain in memory.
inline constexpr std::array<std::string_view, 2> PROTECTED_CONFIG_KEYS{"nfce_provider_token", "supabase_refresh_token"};

// A save that did not happen; the text is the Portuguese message for the user.
class ConfigSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The defaults with the file's keys put over them (file-only keys kept, after the defaults);
// tokens unprotected (an unreadable one becomes empty); the service keys set from the build.
// A missing, unreadable or invalid file (a leading byte-order mark included) gives the
// defaults. A plain token from an earlier version is saved back protected at once (a
// failure of that save is ignored). Never throws.
nlohmann::ordered_json load_config(const std::filesystem::path& path);
nlohmann::ordered_json load_config(const std::filesystem::path& path, const TokenProtector& protector);

// Writes the whole map: UTF-8, two-space indentation, non-ASCII as itself, no line break
// after the closing brace, tokens protected; through "config.json.tmp" renamed over the
// file. Throws ConfigSaveError.
void save_config(const std::filesystem::path& path, const nlohmann::ordered_json& cfg);
void save_config(const std::filesystem::path& path, const nlohmann::ordered_json& cfg, const TokenProtector& protector);

// The file text for `cfg` (tokens protected). Throws ConfigSaveError.
std::string encode_config(const nlohmann::ordered_json& cfg, const TokenProtector& protector);

// `blind_cash_count`: closing the register asks for the counted cash before showing the
// expected amount. Only the JSON value true switches it on.
bool blind_cash_count_enabled(const nlohmann::ordered_json& cfg);

// "config.json" -> "config.json.tmp".
std::filesystem::path config_temp_path(const std::filesystem::path& path);

}  // namespace nimbra
