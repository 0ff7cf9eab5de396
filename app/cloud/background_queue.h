// The window's background queue: the thread-safe first-in first-out queue through which the sign-in thread
// and the synchronisation runs hand their results to the window. Producers hold it by
// shared ownership, so a result that arrives after the window closed lands in a queue
// that is still alive and is simply never read.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra {

class BackgroundQueue {
public:
    static constexpr std::size_t kDrainLimit = 16;

    void push(nlohmann::json event);
    // Up to `max` events, oldest first, without waiting; the rest stay for the next call.
    std::vector<nlohmann::json> drain(std::size_t max = kDrainLimit);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<nlohmann::json> events_;
};

}  // namespace nimbra
