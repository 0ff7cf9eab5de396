// A computer joining a shop: its first synchronisation, on an empty store, against the local
// stand-in (max-rows 1000, as a hosted project) when the cloud holds N paid sales of three
// lines each (written straight into the service's file). Wall time, requests, and the CPU
// seconds of the run's thread and of the service (another process), per row received.
//
// The path before this one is measured with this same file built at the commit before it, in
// a second worktree (the benchmark only calls run_cloud_sync), one after the other on the same
// machine: both the client and the stand-in changed, so no switch in one build can stand for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/cloud/cloud_sync.h"
#include "app/cloud/supabase_client.h"
#include "app/store/db.h"
#include "tests/support/cloud_dev_server.h"
#include "tests/support/cloud_shop_history.h"

namespace {

namespace fs = std::filesystem;
using nimbra::CloudEndpoint;
using nimbra::SupabaseClient;

constexpr int kProducts = 10;

nimbra::test::CloudDevServer& server() {
    static nimbra::test::CloudDevServer instance;
    return instance;
}

// CPU seconds the service (the one child process of this benchmark) has used so far.
double service_cpu_seconds() {
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(nimbra-cloud-de") == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) fields.push_back(field);
        // After the name: state, ppid, ..., utime (12th), stime (13th).
        if (fields.size() < 13 || fields[1] != parent) continue;
        return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_JoiningComputer(benchmark::State& state) {
    const int sales = static_cast<int>(state.range(0));
    static unsigned shops = 0;
    const auto user = server().create_user();
    nimbra::test::ShopHistory{++shops, kProducts, sales}.write(server().data_dir() / "cloud.db", user.id);
    std::string token = user.refresh_token;
    const CloudEndpoint endpoint{server().base_url(), server().publishable_key()};
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("nimbra-join-" + std::to_string(rd()));
    fs::create_directories(dir);
    std::uint64_t requests = 0;
    double client_cpu = 0, service_cpu = 0, wall = 0;
    for (auto _ : state) {
        const auto r = SupabaseClient::requests_sent();
        const double c0 = thread_cpu_seconds(), s0 = service_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        const auto event = nimbra::run_cloud_sync(endpoint, dir / "nimbra.db", token, true);
        if (!event["ok"].get<bool>()) {
            state.SkipWithError(event.dump().c_str());
            break;
        }
        token = event["refresh_token"].get<std::string>();
        requests = SupabaseClient::requests_sent() - r;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        client_cpu = thread_cpu_seconds() - c0;
        service_cpu = service_cpu_seconds() - s0;
        state.PauseTiming();
        nimbra::DB db(dir / "nimbra.db");
        const auto count = [&](const char* table) {
            return db.connection().prepare(std::string("SELECT count(*) FROM ") + table).first()->at(0).integer();
        };
        if (count("sales") != sales || count("sale_items") != 3LL * sales) state.SkipWithError("história incompleta");
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    // Rows received: each sale and its three lines.
    state.counters["rows"] = sales * 4.0;
    state.counters["us_per_row"] = wall * 1e6 / (sales * 4.0);
    state.counters["cpu_us_per_row"] = (client_cpu + service_cpu) * 1e6 / (sales * 4.0);
    state.counters["client_cpu_s"] = client_cpu;
    state.counters["service_cpu_s"] = service_cpu;
    fs::remove_all(dir);
}

BENCHMARK(BM_JoiningComputer)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
