// One synchronisation run ("nimbra-supabase-sync"): sends this computer's changes to the
// cloud and merges the cloud's products and paid sales into the store, on a client and a
// database connection of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/cloud/supabase_client.h"

namespace nimbra {

// Progress of a long download (more than one page), reported on the run's thread after each
// page merged: the table ("sales", "products"), its rows merged so far and in all, both
// counted from the start of the download (also one cut short by an earlier run).
using SyncProgress = std::function<void(std::string_view table, std::int64_t done, std::int64_t total)>;

// Runs on the calling thread and returns the run's one event:
//   {"kind": "sync", "ok": true, "silent", "refresh_token", "merged", "failed", "failures"}
//       refresh_token: the renewed token to keep; merged: {"products": [...], "sales": [...],
//       "customers": bool, "orders": bool}, the local ids the run merged and whether customers
//       or orders (with their payments and history) changed; failed/failures: items skipped
//       and why (first 50)
//   {"kind": "sync", "ok": false, "silent", "error"}, plus "refresh_token", "merged",
//   "failed" and "failures" when the failure came after the renewal (the service no longer
//   accepts the old token). After a 429 or 503 no run sends anything until the service's
//   Retry-After has passed (kept in the store, so also after a restart); such a run fails at once.
// The exchange is incremental and paged; cloud/README.md describes it.
// The run's database connection is closed before this returns, in every outcome.
nlohmann::json run_cloud_sync(const CloudEndpoint& endpoint, const std::filesystem::path& db_path,
                              const std::string& refresh_token, bool silent,
                              std::shared_ptr<const CloudCancel> cancel = nullptr, SyncProgress progress = {});

}  // namespace nimbra
