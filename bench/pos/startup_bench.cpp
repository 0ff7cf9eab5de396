// Start-up over a shop-sized store (100,000 products, 200,000 sales), offscreen: the
// window from construction to the painted sign-in screen, and from sign-in to the painted
// counter. Each is measured next to the path it replaced, in the same run: the daily
// backup taken on the window's thread before the sign-in screen, and the counter list
// built from every product.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

#include "app/store/backup.h"
#include "bench/pos/bench_shop.h"

namespace {

using namespace nimbra;
using bench::Shop;
namespace fs = std::filesystem;

Shop& shop() {
    static Shop s("nimbra-startup-bench");
    return s;
}

// Arg 0: a later start of the day; arg 1: the day's first start, its backup on its own
// thread; arg 2: the same first start with the backup on the window's thread (before).
void BM_StartToSignInScreen(benchmark::State& state) {
    Shop& s = shop();
    s.start()->on_close();  // today's backup exists from here on
    const char* labels[] = {"backup done", "first start of the day", "first start, backup on the window's thread (old)"};
    state.SetLabel(labels[state.range(0)]);
    for (auto _ : state) {
        if (state.range(0) >= 1) {
            state.PauseTiming();
            s.forget_todays_backup();
            state.ResumeTiming();
        }
        if (state.range(0) == 2) {
            DB db(s.paths.DB_PATH);
            daily_backup(db, s.paths.BASE_DIR, s.paths.CONFIG_PATH, std::chrono::system_clock::now());
        }
        auto app = s.start();
        state.PauseTiming();
        app->on_close();  // waits for the backup
        if (state.range(0) >= 1 && !fs::exists(s.paths.BASE_DIR / ".last_backup")) state.SkipWithError("no backup");
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToSignInScreen)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

// Arg 0: the counter's list reads its first screen; arg 1: and then the whole list as before.
void BM_SignInToCounter(benchmark::State& state) {
    Shop& s = shop();
    state.SetLabel(state.range(0) == 0 ? "first screen" : "whole list built (old)");
    for (auto _ : state) {
        state.PauseTiming();
        auto app = s.start();
        state.ResumeTiming();
        app->show_main();
        std::unique_ptr<bench::OldList> old;
        if (state.range(0) == 1) {
            old = std::make_unique<bench::OldList>(bench::OldList::Counter, app.get());
            old->reload(*app->db);
        }
        QApplication::processEvents();
        state.PauseTiming();
        old.reset();
        app->on_close();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SignInToCounter)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
