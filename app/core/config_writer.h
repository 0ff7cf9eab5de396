// Writes config.json off the window's thread without ever letting an older copy of the
// settings replace a newer one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/core/protected_token.h"

namespace nimbra {

// Every save takes a number when it is asked for; a copy is written only when no later one
// has been written already. save_later returns at once and a thread of its own writes (only
// the newest waiting copy); save_now writes on the calling thread. The destructor writes what
// still waits, so an accepted copy is not lost when the window closes.
class ConfigWriter {
public:
    // Tokens protected by `protector` (the current user's by default), as save_config does.
    explicit ConfigWriter(std::filesystem::path path);
    ConfigWriter(std::filesystem::path path, TokenProtector protector);
    ~ConfigWriter();
    ConfigWriter(const ConfigWriter&) = delete;
    ConfigWriter& operator=(const ConfigWriter&) = delete;

    void save_later(nlohmann::ordered_json snapshot);
    // Throws ConfigSaveError with the user's message.
    void save_now(const nlohmann::ordered_json& cfg);
    // Returns once every copy asked for so far has been written or dropped as older.
    void flush();
    // The message of a background save that failed since the last call ("" when none).
    std::string take_error();

private:
    void run();
    // Writes `cfg` unless a later copy was written already; false when it was dropped.
    bool write(const nlohmann::ordered_json& cfg, std::uint64_t ticket);

    const std::filesystem::path path_;
    const TokenProtector protector_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<nlohmann::ordered_json> waiting_;
    std::uint64_t waiting_ticket_ = 0;
    std::uint64_t next_ticket_ = 0;
    bool writing_ = false;
    bool stop_ = false;
    std::string error_;
    std::mutex write_mutex_;  // one file write at a time; guards written_ticket_
    std::uint64_t written_ticket_ = 0;
    std::thread thread_;
};

}  // namespace nimbra
