// What the window uses to reach the cloud: it starts sign-in attempts and synchronisation
// runs on background threads and takes their results from the window's background queue on its own thread.
//
// Events (nlohmann::json objects) returned by drain():
//   {"kind": "auth", "ok": true,  "mode": "restore"|"login"|"signup", "email": text ("" for
//    "restore"), "keep": bool, "client": {"access_token": text, "refresh_token": text}}
//       An empty client.access_token means a sign-up that was accepted (no session).
//   {"kind": "auth", "ok": false, "mode": ..., "error": text}
//   {"kind": "sync", "ok": true,  "silent": bool, "refresh_token": text,
//    "merged": {"products": [local ids], "sales": [local ids]}, "failed": n,
//    "failures": [text, ...]}
//       The renewed refresh token: keep it in memory and, with keep-connected, in the
//       configuration. `merged` is what the run changed in the store (refresh only that);
//       `failures` names the first of the `failed` items the run skipped.
//   {"kind": "sync_progress", "table": "sales"|"products", "done": n, "total": n}
//       During a run, after each page of a long download (see SyncProgress); any number of
//       them come before the run's "sync" event, and ending the busy state is left to that.
//   {"kind": "sync", "ok": false, "silent": bool, "error": text [, "refresh_token": text,
//    "merged", "failed", "failures"]}
//       refresh_token is present when the run failed after renewing the session: the
//       service has then spent the old token, so keep this one exactly as on success.
// Error texts may contain "Supabase"; show them through user_error_text().
//
// All member functions are for the window's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cloud/auth_worker.h"
#include "app/cloud/background_queue.h"
#include "app/cloud/supabase_client.h"

namespace nimbra {

class CloudWorkers {
public:
    // db_path: the store file that each synchronisation run opens on its own connection.
    explicit CloudWorkers(std::filesystem::path db_path, CloudEndpoint endpoint = CloudEndpoint::from_build());
    // Closes (see close()).
    ~CloudWorkers();
    CloudWorkers(const CloudWorkers&) = delete;
    CloudWorkers& operator=(const CloudWorkers&) = delete;

    // Start a "nimbra-login" thread; false (and nothing started) while a sign-in is
    // running, after close(), or when the thread cannot be created.
    bool start_sign_in(const std::string& email, const std::string& password, bool keep);
    bool start_sign_up(const std::string& email, const std::string& password, bool keep);
    bool start_refresh(const std::string& refresh_token);

    // Start a "nimbra-supabase-sync" run with the session's refresh token; false while a
    // run is under way (until its event has been drained), after close(), or for an empty
    // token (the window shows "● login necessário" then).
    bool start_sync(const std::string& refresh_token, bool silent);

    // Up to `max` waiting events, oldest first, without waiting. Handing over an "auth"
    // or "sync" event ends the matching busy state. Nothing after close().
    std::vector<nlohmann::json> drain(std::size_t max = BackgroundQueue::kDrainLimit);

    bool auth_busy() const { return auth_busy_; }
    bool sync_busy() const { return sync_busy_; }
    bool closed() const { return closed_; }

    // For the window closing: no new work starts, requests not yet sent are refused, and
    // after a short grace period transfers in progress are broken off. Waits at most about
    // `grace` twice for the threads to end, then leaves any straggler to finish on its own
    // (it only touches shared state that it co-owns). Idempotent.
    void close(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

    // Threads started and not yet finished.
    int running() const;
    // The queue the threads post into; co-owned by every thread still running.
    std::shared_ptr<BackgroundQueue> queue() const;

private:
    struct Shared;
    bool start(const char* thread_name, std::function<nlohmann::json(std::shared_ptr<const CloudCancel>)> work);
    bool start_auth(AuthRequest request);

    std::filesystem::path db_path_;
    CloudEndpoint endpoint_;
    std::shared_ptr<Shared> shared_;
    bool auth_busy_ = false;
    bool sync_busy_ = false;
    bool closed_ = false;
};

}  // namespace nimbra
