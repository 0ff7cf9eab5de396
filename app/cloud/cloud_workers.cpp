/*
 * Starts sign-in and synchronisation work on detached threads and hands their JSON events to the
 * window through a queue held in Shared. start() counts each thread in Shared::running before
 * launching it, and the thread decrements the count last, after posting its event, so close() can
 * wait on the condition variable until the count reaches zero. The start_* calls set the busy
 * flags, and only drain() clears them, when it hands over the matching "auth" or "sync" event.
 * close() raises the shared cancel level in two steps, each followed by a bounded wait.
 */
#include "app/cloud/cloud_workers.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "app/cloud/cloud_sync.h"
#include "app/core/threads.h"

namespace nimbra {

// Owned jointly by the window and every thread it started, so a thread that outlives the
// window still has a live queue to post into and a live counter to decrement.
struct CloudWorkers::Shared {
    std::shared_ptr<BackgroundQueue> queue = std::make_shared<BackgroundQueue>();
    std::shared_ptr<CloudCancel> cancel = std::make_shared<CloudCancel>();
    mutable std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
};

CloudWorkers::CloudWorkers(std::filesystem::path db_path, CloudEndpoint endpoint)
    : db_path_(std::move(db_path)), endpoint_(std::move(endpoint)), shared_(std::make_shared<Shared>()) {}

CloudWorkers::~CloudWorkers() { close(); }

bool CloudWorkers::start(const char* thread_name,
                         std::function<nlohmann::json(std::shared_ptr<const CloudCancel>)> work) {
    {
        std::lock_guard lock(shared_->mutex);
        // Counted before the thread exists, so the thread's own decrement can never take the count
        // below zero; if creating the thread throws, the count is undone below.
        ++shared_->running;
    }
    try {
        // The lambda holds its own copy of shared_, so the queue, the cancel level and the counter
        // stay alive if the thread outlives this CloudWorkers.
        std::thread([shared = shared_, name = std::string(thread_name), work = std::move(work)]() noexcept {
            set_current_thread_name(name);
            nlohmann::json event;
            try {
                event = work(shared->cancel);
            } catch (const std::exception& error) {
                // The workers turn their own failures into events; this only covers an
                // allocation failure while doing so.
                event = {{"kind", name == "nimbra-login" ? "auth" : "sync"}, {"ok", false}, {"error", error.what()}};
            }
            try {
                // A failing push is swallowed because the lambda is noexcept and an escaping
                // exception would end the program; the counter is still decremented afterwards.
                shared->queue->push(std::move(event));
            } catch (...) {
            }
            // Decremented and notified last, under the mutex, so close() wakes only once the event
            // is already in the queue.
            std::lock_guard lock(shared->mutex);
            --shared->running;
            shared->finished.notify_all();
        }).detach();
    } catch (const std::exception&) {
        // std::thread throws std::system_error when no thread can be created; the count taken
        // above is given back, and the caller clears its busy flag.
        std::lock_guard lock(shared_->mutex);
        --shared_->running;
        return false;
    }
    return true;
}

bool CloudWorkers::start_auth(AuthRequest request) {
    // A second sign-in while one is under way is refused rather than queued; auth_busy_ stays set
    // until drain() hands over the "auth" event.
    if (closed_ || auth_busy_) return false;
    auth_busy_ = true;
    const bool started = start("nimbra-login", [endpoint = endpoint_, request = std::move(request)](
                                                   std::shared_ptr<const CloudCancel> cancel) {
        return run_auth_attempt(endpoint, request, std::move(cancel));
    });
    if (!started) auth_busy_ = false;
    return started;
}

bool CloudWorkers::start_sign_in(const std::string& email, const std::string& password, bool keep) {
    return start_auth(AuthRequest{"login", email, password, "", keep});
}

bool CloudWorkers::start_sign_up(const std::string& email, const std::string& password, bool keep) {
    return start_auth(AuthRequest{"signup", email, password, "", keep});
}

bool CloudWorkers::start_refresh(const std::string& refresh_token) {
    return start_auth(AuthRequest{"restore", "", "", refresh_token, true});
}

bool CloudWorkers::start_sync(const std::string& refresh_token, bool silent) {
    if (closed_ || sync_busy_ || refresh_token.empty()) return false;
    sync_busy_ = true;
    // Endpoint, path, token and queue pointer are captured by value because the run may outlive
    // this object.
    const bool started = start("nimbra-supabase-sync", [endpoint = endpoint_, db_path = db_path_, refresh_token, silent,
                                                        queue = shared_->queue](std::shared_ptr<const CloudCancel> cancel) {
        // Each page of a long download reaches the window the way the run's result does.
        const SyncProgress progress = [queue](std::string_view table, std::int64_t done, std::int64_t total) {
            queue->push({{"kind", "sync_progress"}, {"table", table}, {"done", done}, {"total", total}});
        };
        return run_cloud_sync(endpoint, db_path, refresh_token, silent, std::move(cancel), progress);
    });
    if (!started) sync_busy_ = false;
    return started;
}

std::vector<nlohmann::json> CloudWorkers::drain(std::size_t max) {
    if (closed_) return {};
    auto events = shared_->queue->drain(max);
    for (const auto& event : events) {
        // "sync_progress" events leave both flags as they are; only the run's final "sync" event
        // ends the busy state.
        const auto kind = event.value("kind", std::string());
        if (kind == "auth") auth_busy_ = false;
        if (kind == "sync") sync_busy_ = false;
    }
    return events;
}

void CloudWorkers::close(std::chrono::milliseconds grace) {
    // Set first, so every start_* and drain() refuses from here on, even while threads are still
    // running.
    closed_ = true;
    std::unique_lock lock(shared_->mutex);
    if (shared_->running == 0) return;
    // In the first step, requests not yet sent are refused while transfers already in flight
    // continue. The second step breaks off transfers and waits once more, so the total wait is at
    // most about twice grace, e.g. 3 s with the 1500 ms default; any thread still running after
    // that stays detached.
    shared_->cancel->level.store(CloudCancel::kRefuseNew);
    if (shared_->finished.wait_for(lock, grace, [&] { return shared_->running == 0; })) return;
    shared_->cancel->level.store(CloudCancel::kAbortTransfers);
    shared_->finished.wait_for(lock, grace, [&] { return shared_->running == 0; });
}

std::shared_ptr<BackgroundQueue> CloudWorkers::queue() const { return shared_->queue; }

int CloudWorkers::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

}  // namespace nimbra
