/*
 * A mutex-guarded first-in first-out queue of JSON events: producers push from any thread, and the
 * reader takes a bounded batch each time.
 */
#include "app/cloud/background_queue.h"

#include <utility>

namespace nimbra {

void BackgroundQueue::push(nlohmann::json event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<nlohmann::json> BackgroundQueue::drain(std::size_t max) {
    std::vector<nlohmann::json> taken;
    std::lock_guard lock(mutex_);
    // It stops at `max`: with 20 events queued and a max of 16, four events stay for the next
    // call.
    while (taken.size() < max && !events_.empty()) {
        taken.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    return taken;
}

std::size_t BackgroundQueue::size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

}  // namespace nimbra
