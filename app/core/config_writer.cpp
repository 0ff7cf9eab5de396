/*
 * Tickets from next_ticket_ order every save request. write compares them with written_ticket_
 * under write_mutex_, so a stale copy is dropped even when save_now and the background thread
 * race. mutex_ guards the waiting slot, the flags and the error text, and changed_ wakes both the
 * thread and flush. At most one copy waits: a newer save_later replaces it, and save_now discards
 * it.
 */
#include "app/core/config_writer.h"

#include <utility>

#include "app/core/config.h"

namespace nimbra {

ConfigWriter::ConfigWriter(std::filesystem::path path) : ConfigWriter(std::move(path), TokenProtector::for_current_user()) {}

ConfigWriter::ConfigWriter(std::filesystem::path path, TokenProtector protector)
    : path_(std::move(path)), protector_(std::move(protector)), thread_([this] { run(); }) {}

ConfigWriter::~ConfigWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // run keeps writing waiting_ after stop_ is set and returns only once it is empty, so join
    // waits for the last accepted copy.
    thread_.join();
}

void ConfigWriter::save_later(nlohmann::ordered_json snapshot) {
    {
        std::lock_guard lock(mutex_);
        waiting_ = std::move(snapshot);
        waiting_ticket_ = ++next_ticket_;
    }
    changed_.notify_all();
}

void ConfigWriter::save_now(const nlohmann::ordered_json& cfg) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = ++next_ticket_;
        waiting_.reset();  // older than this copy
    }
    changed_.notify_all();
    write(cfg, ticket);
}

void ConfigWriter::flush() {
    std::unique_lock lock(mutex_);
    // Covers the waiting slot and a background write in progress; a save_now running on another
    // thread is not waited for.
    changed_.wait(lock, [this] { return !waiting_ && !writing_; });
}

std::string ConfigWriter::take_error() {
    std::lock_guard lock(mutex_);
    return std::exchange(error_, std::string());
}

bool ConfigWriter::write(const nlohmann::ordered_json& cfg, std::uint64_t ticket) {
    std::lock_guard lock(write_mutex_);
    // Tickets only rise, so a smaller ticket means a later copy is already on disk. When
    // save_config throws, written_ticket_ stays as it was.
    if (ticket < written_ticket_) return false;
    save_config(path_, cfg, protector_);
    written_ticket_ = ticket;
    return true;
}

void ConfigWriter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stop_ || waiting_; });
        if (!waiting_) return;  // stopping with nothing left
        nlohmann::ordered_json snapshot = std::move(*waiting_);
        const std::uint64_t ticket = waiting_ticket_;
        waiting_.reset();
        writing_ = true;
        // The lock is released for the slow write, so save_later can queue a newer copy meanwhile.
        lock.unlock();
        std::string failure;
        try {
            write(snapshot, ticket);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        writing_ = false;
        // Only the latest failure is kept until take_error clears it; the notify also wakes flush.
        if (!failure.empty()) error_ = std::move(failure);
        changed_.notify_all();
    }
}

}  // namespace nimbra
