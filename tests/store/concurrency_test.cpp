// Two connections writing one file at once, and a process killed in the middle of sales.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::line;
using testing::StoreTest;

// Steps the statement once and returns the first column as an integer. It serves the one-row count
// and max() queries below, and the expectation flags a query that yields no row.
std::int64_t scalar(DB& db, const std::string& sql) {
    auto s = db.connection().prepare(sql);
    EXPECT_TRUE(s.step());
    return s.column(0).integer();
}

std::string integrity(DB& db) {
    auto s = db.connection().prepare("PRAGMA integrity_check");
    std::string out;
    while (s.step()) out += s.column(0).text();
    return out;
}

using ConcurrencyTest = StoreTest;

// The window sells and edits products while a synchronisation run, on its own connection,
// finishes queue entries and merges cloud rows into the same tables.
TEST_F(ConcurrencyTest, WindowAndSyncRunWriteAtOnceAndNothingIsLost) {
    // The window does this many rounds. The synchronisation loop runs at least this many times
    // too, so at least this many cloud products and cloud sale lines must arrive.
    constexpr int kRounds = 40;
    // Stock of 1000 with tracking on, and one unit sold per round, so after 40 rounds the stock
    // must read 960.
    const auto sold = db().add_product("SOLD", "Vendido", dec("2"), "", "", "", 1000, true);
    const auto remote = db().add_product("REM", "Da nuvem", dec("2"), "", "", "", 0, true);
    // Read before the threads start. The run upserts this same cloud id every round, which updates
    // this product instead of adding a new one.
    const std::string remote_cloud = db().product_by_id(remote)->text("cloud_id");
    // Each call finishes whichever queue entry is listed first and passes that entry's own row.
    // There are two calls, one for each product just added.
    db().finish_product_sync(db().pending_product_syncs()[0].integer("pending_id"), db().pending_product_syncs()[0]);
    db().finish_product_sync(db().pending_product_syncs()[0].integer("pending_id"), db().pending_product_syncs()[0]);

    // Exceptions are caught inside each thread and counted here, because an exception that escapes
    // a std::thread calls std::terminate. The message is kept so the assertion can print it.
    std::atomic<int> window_errors{0};
    std::atomic<int> sync_errors{0};
    std::string window_error, sync_error;
    std::atomic<bool> window_done{false};
    // Only the window thread fills this, and it is read only after join, so it needs no lock.
    // Index i holds the product added in round i.
    std::vector<std::int64_t> window_products;

    std::thread window([&] {
        try {
            // The window's own connection to the same file, separate from the fixture's connection
            // and from the run's.
            DB w(db_path());
            for (int i = 0; i < kRounds; ++i) {
                // Each sale has two lines: the tracked product and a free line with no product.
                // The later check that every local sale holds exactly 2 items relies on this.
                w.save_sale({line(sold, "Vendido", "1", "2"), line(std::nullopt, "Serviço", "1", "5")}, dec(0),
                            "Dinheiro");
                const auto pid = w.add_product("W" + std::to_string(i), "Janela " + std::to_string(i), dec(i));
                // Edited right after it is added, so the run may read its queue entry between the
                // two writes. The final loop requires that no queued entry still carries the name
                // from before the edit.
                w.update_product(pid, "W" + std::to_string(i), "Janela editada " + std::to_string(i), dec(i + 1));
                window_products.push_back(pid);
            }
        } catch (const std::exception& e) {
            ++window_errors;
            window_error = e.what();
        }
        // Set on success and on failure alike, so the run's loop can end even when the window
        // throws.
        window_done = true;
    });
    std::thread run([&] {
        try {
            int i = 0;
            // Keeps looping while the window is writing and, once it stops, until at least kRounds
            // iterations have run.
            while (!window_done || i < kRounds) {
                DB r(db_path());  // each run opens its own connection, as a synchronisation run does
                r.ensure_cloud_ids();
                // Drains every entry listed at this moment, while the window keeps adding and
                // editing products that create new entries.
                for (const Row& entry : r.pending_product_syncs()) r.finish_product_sync(entry.integer("pending_id"), entry);
                // A new cloud id each round inserts a product, which gives at least kRounds rows
                // whose cloud id starts with 'cloud-'.
                r.upsert_cloud_product(nlohmann::json{{"id", "cloud-" + std::to_string(i)}, {"code", "C" + std::to_string(i)},
                                                      {"name", "Nuvem"}, {"price", i}, {"stock", i}});
                r.upsert_cloud_product(nlohmann::json{{"id", remote_cloud}, {"code", "REM"}, {"name", "Da nuvem"},
                                                      {"price", 2}, {"stock", i}, {"track_stock", true}});
                // The sale is upserted before its line, and the line refers to it by the same
                // cloud id.
                const auto sale = r.upsert_cloud_sale(nlohmann::json{{"id", "sale-" + std::to_string(i)}, {"total", 3}});
                r.upsert_cloud_sale_item(nlohmann::json{{"id", "line-" + std::to_string(i)},
                                                        {"sale_id", "sale-" + std::to_string(i)},
                                                        {"product_name", "x"}, {"quantity", 1}});
                EXPECT_TRUE(sale.has_value());
                (void)r.cloud_sales_rows();
                (void)r.cloud_sale_item_rows();
                ++i;
            }
        } catch (const std::exception& e) {
            ++sync_errors;
            sync_error = e.what();
        }
    });
    // Both threads are joined before any assertion, because a fatal assertion returns from the
    // test body while the threads still use the captured locals.
    window.join();
    run.join();
    ASSERT_EQ(window_errors, 0) << window_error;
    ASSERT_EQ(sync_errors, 0) << sync_error;

    reopen();
    EXPECT_EQ(db().product_by_id(sold)->integer("stock"), 1000 - kRounds);
    // Only the window's sales name 'Dinheiro' as payment. The cloud sales are upserted without a
    // payment, so exactly kRounds must be counted.
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM sales WHERE payment = 'Dinheiro'"), kRounds);
    // Sales whose cloud id does not start with 'sale-' are the window's, and each must hold both
    // of its lines, so no sale was stored half-written.
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM sales s WHERE cloud_id NOT LIKE 'sale-%' AND "
                           "(SELECT count(*) FROM sale_items i WHERE i.sale_id = s.id) <> 2"),
              0);
    for (std::size_t i = 0; i < window_products.size(); ++i) {
        const auto p = db().product_by_id(window_products[i]);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->text("name"), "Janela editada " + std::to_string(i));
    }
    // Checked as at least, not exactly, because the run may loop more than kRounds times while the
    // window finishes.
    EXPECT_GE(scalar(db(), "SELECT count(*) FROM products WHERE cloud_id LIKE 'cloud-%'"), kRounds);
    EXPECT_GE(scalar(db(), "SELECT count(*) FROM sale_items WHERE cloud_id LIKE 'line-%'"), kRounds);
    // Every edit is either sent (entry finished after it was read unchanged) or still queued
    // with the latest values: the final run drains what is left.
    for (const Row& entry : db().pending_product_syncs()) {
        // rfind with position 0 returns 0 only when the text starts with the prefix.
        EXPECT_EQ(entry.text("name").rfind("Janela editada", 0), 0u);
    }
    EXPECT_EQ(integrity(db()), "ok");
}

#ifndef _WIN32
// A process selling in a loop is killed at a random moment; the file must hold only whole sales.
TEST(CrashSafety, KilledMidSaleLeavesOnlyWholeSales) {
    const auto dir = testing::make_temp_dir();
    const auto path = dir / "nimbra.db";
    // Large enough that taking two units per sale never runs it out within the four rounds.
    constexpr std::int64_t kStock = 1000000;
    std::int64_t tracked = 0;
    {
        DB setup(path);
        tracked = setup.add_product("T", "Rastreado", dec("3"), "", "", "", kStock, true);
        setup.add_product("F", "Livre", dec("4"));
    }
    // Seeded from std::random_device, so each run of the test kills the child at different points.
    std::mt19937 rng(std::random_device{}());
    // The highest sale id the child reported across all rounds. The maximum is kept because every
    // round checks the same file.
    std::int64_t acknowledged_total = 0;
    // Four children run one after another on the same file, so each round also starts from
    // whatever the previous kill left behind.
    for (int round = 0; round < 4; ++round) {
        int ack[2];
        // The child writes each stored sale id into this pipe, and the parent reads them to learn
        // which sales were reported as done.
        ASSERT_EQ(pipe(ack), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // Child branch: it opens its own store after fork and sells until it is killed. It exits
        // with 2 on an exception and with 3 when a pipe write fails, and the parent reports either
        // as an early end.
        if (child == 0) {
            close(ack[0]);
            try {
                DB db(path);
                const std::int64_t free_id = db.product_by_code("F")->integer("id");
                for (;;) {
                    // Every sale has the same three lines and the same discount. So every stored
                    // sale has 3 items, takes 2 units of tracked stock and carries the same total.
                    const auto id = db.save_sale({line(tracked, "Rastreado", "2", "3"), line(free_id, "Livre", "1", "4"),
                                                  line(std::nullopt, "Arte", "1.125", "25.90", "sqm", "1,5 x 0,75")},
                                                 dec("1"), "Dinheiro");
                    // Tell the parent each sale that save_sale reported as stored.
                    if (write(ack[1], &id, sizeof id) != sizeof id) _exit(3);
                }
            } catch (...) {
                _exit(2);
            }
        }
        // The parent closes its copy of the write end. Once the child dies, the read end then
        // reports end of file and the drain loop below stops.
        close(ack[1]);
        // Never leave the child running, whatever fails below.
        struct KillGuard {
            pid_t pid;
            ~KillGuard() {
                if (pid > 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        } guard{child};
        // Let some sales through, then kill at a random point of the stream.
        const int wait_for = 5 + static_cast<int>(rng() % 20);
        // The parent waits for between 5 and 24 acknowledgements (5 plus rng() modulo 20) before
        // the kill.
        std::int64_t last_ack = 0;
        for (int got = 0; got < wait_for;) {
            std::int64_t id = 0;
            // A read shorter than one id means the child closed the pipe, that is, it ended before
            // it was killed.
            const auto n = read(ack[0], &id, sizeof id);
            ASSERT_EQ(n, static_cast<ssize_t>(sizeof id)) << "child ended early";
            last_ack = id;
            ++got;
        }
        // A further wait of 0 to 19999 microseconds, so the kill lands at an unpredictable point,
        // possibly in the middle of a sale.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // The child was already reaped above, so the guard must not kill or wait on this pid
        // again.
        guard.pid = 0;
        // Death by signal shows the child was still selling. A normal exit means it failed, and
        // its exit code is printed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
        std::int64_t id = 0;
        while (read(ack[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) last_ack = id;
        close(ack[0]);
        acknowledged_total = std::max(acknowledged_total, last_ack);

        // A new connection after the kill, so the checks below see only what the file kept.
        DB after(path);
        EXPECT_EQ(integrity(after), "ok");
        const std::int64_t sales = scalar(after, "SELECT count(*) FROM sales");
        // Every acknowledged sale must be in the file: the highest stored id is at least the
        // highest id the child reported.
        EXPECT_GE(scalar(after, "SELECT max(id) FROM sales"), acknowledged_total) << "a reported sale is missing";
        // The total item count and the per-sale count below together rule out one sale missing
        // lines while another has extra.
        EXPECT_EQ(scalar(after, "SELECT count(*) FROM sale_items"), 3 * sales);
        EXPECT_EQ(scalar(after, "SELECT count(*) FROM sales s WHERE "
                                "(SELECT count(*) FROM sale_items i WHERE i.sale_id = s.id) <> 3"),
                  0);
        // Stock has dropped by exactly 2 per stored sale, so no sale survived without its stock
        // change, and no stock change survived without its sale.
        EXPECT_EQ(after.product_by_id(tracked)->integer("stock"), kStock - 2 * sales);
        // The total is compared as stored text. Every surviving sale has the same total and a
        // cloud id.
        EXPECT_EQ(scalar(after, "SELECT count(*) FROM sales WHERE total <> '38.27' OR cloud_id IS NULL"), 0);
    }
    // Reached only when no fatal assertion returned from the test early.
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace nimbra
