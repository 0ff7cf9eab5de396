// Load on the stand-in cloud service over loopback: a fixed number of concurrent clients,
// each signed in as its own user, repeating what a synchronisation run and the launcher send.
// Reports requests per second and the number of failed requests (expected 0).
#include "tests/support/cloud_dev_server.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using nimbra::test::CloudDevServer;
using nimbra::test::CloudUser;
using nlohmann::json;

std::unique_ptr<CloudDevServer> g_server;
std::vector<CloudUser> g_users;
std::vector<std::string> g_products;
std::atomic<long long> g_requests{0}, g_errors{0};

const std::string kReleaseQuery =
    "/rest/v1/app_releases?select=id,version,payload_gzip_b64,payload_sha256,payload_chunk_count,launcher_min_version,"
    "release_notes,mandatory,published_at&channel=eq.stable&platform=eq.windows-x64&enabled=eq.true"
    "&order=published_at.desc&limit=1";

std::string make_id(int thread, long long n, int kind) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4000-8000-%012lld", static_cast<unsigned>(thread), kind, n);
    return buf;
}

void set_up(int threads) {
    g_server = std::make_unique<CloudDevServer>();
    std::string script(200000, 'x');
    g_server->publish_release({.version = "2.7.3", .content = script, .chunks = 4});
    g_users.clear();
    g_products.clear();
    for (int i = 0; i < threads; ++i) {
        CloudUser user = g_server->create_user();
        std::string product = make_id(i, 0, 0xffff);
        json row = {{"id", product}, {"user_id", user.id}, {"name", "Caneca"}, {"price", 25.9}, {"stock", 1000000},
                    {"track_stock", true}};
        g_server->request("POST", "/rest/v1/products", row.dump(), user.access_token);
        g_users.push_back(user);
        g_products.push_back(product);
    }
}

// One cycle = 5 requests: read products, upsert a sale, upsert its line, mark it paid, launcher query.
void BM_SyncCycles(benchmark::State& state) {
    const int t = static_cast<int>(state.thread_index());
    if (t == 0) {
        set_up(static_cast<int>(state.threads()));
        g_requests = 0;
        g_errors = 0;
    }
    std::chrono::steady_clock::time_point started;
    std::unique_ptr<httplib::Client> client_holder;
    long long n = 0;
    for (auto _ : state) {
        // Made inside the loop: the service exists once all threads have passed the start barrier.
        if (!client_holder) {
            started = std::chrono::steady_clock::now();
            client_holder = std::make_unique<httplib::Client>(g_server->host(), g_server->port());
            client_holder->set_keep_alive(true);
            client_holder->set_tcp_nodelay(true);  // as libcurl does by default
        }
        httplib::Client& client = *client_holder;
        const CloudUser& user = g_users[static_cast<std::size_t>(t)];
        httplib::Headers auth = {{"apikey", g_server->publishable_key()},
                                 {"Authorization", "Bearer " + user.access_token},
                                 {"Accept", "application/json"}};
        httplib::Headers upsert = auth;
        upsert.emplace("Prefer", "resolution=merge-duplicates,return=minimal");
        const std::string sale = make_id(t, ++n, 1), line = make_id(t, n, 2);
        json sale_row = json::array({{{"id", sale}, {"user_id", user.id}, {"created_at", "2025-03-07T14:05:09"},
                                      {"subtotal", 25.9}, {"discount", 0}, {"total", 25.9}, {"paid_amount", 30},
                                      {"change_amount", 4.1}, {"payment_method", "Dinheiro"}, {"status", "pending"},
                                      {"fiscal_status", "LOCAL"}, {"access_key", nullptr}, {"protocol", nullptr}}});
        json line_row = json::array({{{"id", line}, {"sale_id", sale}, {"product_id", g_products[static_cast<std::size_t>(t)]},
                                      {"product_code", nullptr}, {"product_name", "Caneca"}, {"quantity", 1},
                                      {"unit_price", 25.9}, {"subtotal", 25.9}, {"unit_type", "unit"},
                                      {"measurement_note", ""}}});
        // Counted at once: the loop's end is a barrier, the code after it is not.
        auto ok = [&](const httplib::Result& r, int expected) {
            ++g_requests;
            if (!r || r->status != expected) ++g_errors;
        };
        ok(client.Get("/rest/v1/products?select=id,code,name,price,sale_unit,stock,track_stock&order=name", auth), 200);
        ok(client.Post("/rest/v1/sales?on_conflict=id", upsert, sale_row.dump(), "application/json"), 201);
        ok(client.Post("/rest/v1/sale_items?on_conflict=id", upsert, line_row.dump(), "application/json"), 201);
        ok(client.Post("/rest/v1/rpc/mark_sale_paid", auth, json{{"p_sale_id", sale}, {"p_payment_method", "Dinheiro"}}.dump(),
                       "application/json"),
           200);
        ok(client.Get(kReleaseQuery, {{"apikey", g_server->publishable_key()}, {"Accept", "application/json"}}), 200);
    }
    client_holder.reset();
    if (t == 0) {
        // Every thread has passed the end barrier: the totals are complete.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.counters["clients"] = static_cast<double>(state.threads());
        state.counters["requests"] = static_cast<double>(g_requests.load());
        state.counters["errors"] = static_cast<double>(g_errors.load());
        state.counters["requests_per_s"] = static_cast<double>(g_requests.load()) / seconds;
        g_server.reset();
    }
}
BENCHMARK(BM_SyncCycles)->Threads(1)->Threads(4)->Threads(8)->MinTime(5.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
