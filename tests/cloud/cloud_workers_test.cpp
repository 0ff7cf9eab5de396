// The background side as the window uses it: threads, events, busy states, the queue, and
// closing while work is in flight.
#include "app/cloud/cloud_workers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/cloud_sync.h"
#include "app/store/db.h"
#include "tests/cloud/recording_server.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives each test its own store directory under the system temp path; two random_device draws are
// appended so concurrent runs are unlikely to share one, and the fixture or test removes it
// afterwards.
fs::path fresh_dir() {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("nimbra-workers-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

// Polls like the window's timer until one event arrives; fails the test after 60 s.
json next_event(CloudWorkers& workers) {
    // 6000 polls of 10 ms bound the wait to about 60 s; drain(1) takes one event at most, so any
    // later events stay queued for the next call.
    for (int i = 0; i < 6000; ++i) {
        auto events = workers.drain(1);
        if (!events.empty()) return events.front();
        std::this_thread::sleep_for(10ms);
    }
    // On timeout the test is marked failed but goes on with a null json, so the checks that follow
    // fail on their fields.
    ADD_FAILURE() << "no event arrived";
    return json();
}

// Same polling as next_event for any condition: up to 3000 tries of 10 ms, about 30 s, then one
// last check so a condition met right at the deadline still counts.
template <typename Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Each entry of /proc/self/task is one thread of this process, and its comm file holds that
// thread's name, so this check only works on Linux.
std::set<std::string> thread_names() {
    std::set<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// Twenty events from four threads are all pushed before draining: the first drain gives 16 and the
// second the other 4, so each drain is capped at 16.
TEST(BackgroundQueue, DrainsAtMostSixteenOldestFirstFromManyProducers) {
    BackgroundQueue queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < 5; ++i) queue.push(json{{"producer", p}, {"seq", i}});
        });
    }
    for (auto& t : producers) t.join();

    const auto first = queue.drain();
    const auto second = queue.drain();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(second.size(), 4u);
    EXPECT_TRUE(queue.drain().empty());
    // Starting every producer at -1 means its first event must carry seq 0, and each later one
    // must be one higher across both batches; this checks order per producer without assuming how
    // the producers interleaved.
    std::vector<int> last_seq(4, -1);
    for (const auto* batch : {&first, &second}) {
        for (const json& event : *batch) {
            const int p = event["producer"];
            EXPECT_EQ(event["seq"].get<int>(), last_seq[p] + 1);  // each producer's order kept
            last_seq[p] = event["seq"];
        }
    }
}

// Each test gets a dev server with a freshly created user and an endpoint built from that server's
// URL and key; only the store directory needs removing by hand.
class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir();
        user_ = server_.create_user();
        endpoint_ = CloudEndpoint{server_.base_url(), server_.publishable_key()};
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    test::CloudDevServer server_;
    test::CloudUser user_;
    CloudEndpoint endpoint_;
    fs::path dir_;
};

TEST_F(Workers, SignInRestoreSignUpAndSyncPostTheirEvents) {
    CloudWorkers workers(dir_ / "nimbra.db", endpoint_);

    // A wrong password yields an auth event with ok false and an error starting "Servidor HTTP
    // 400: ". While that attempt runs, auth_busy is true and a second start returns false.
    ASSERT_TRUE(workers.start_sign_in(user_.email, "senha-errada", true));
    EXPECT_TRUE(workers.auth_busy());
    EXPECT_FALSE(workers.start_sign_in(user_.email, user_.password, true));  // second click ignored
    json event = next_event(workers);
    EXPECT_FALSE(workers.auth_busy());
    EXPECT_EQ(event["kind"], "auth");
    EXPECT_EQ(event["ok"], false);
    EXPECT_EQ(event["mode"], "login");
    EXPECT_EQ(event["error"].get<std::string>().rfind("Servidor HTTP 400: ", 0), 0u) << event.dump();

    ASSERT_TRUE(workers.start_sign_in(user_.email, user_.password, false));
    event = next_event(workers);
    ASSERT_EQ(event["ok"], true) << event.dump();
    EXPECT_EQ(event["mode"], "login");
    EXPECT_EQ(event["email"], user_.email);
    EXPECT_EQ(event["keep"], false);
    const std::string login_token = event["client"]["refresh_token"];
    EXPECT_FALSE(event["client"]["access_token"].get<std::string>().empty());
    EXPECT_FALSE(login_token.empty());

    // Restoring from a refresh token hands back a new one, and the spent token then fails, as the
    // next restore shows.
    ASSERT_TRUE(workers.start_refresh(login_token));
    event = next_event(workers);
    ASSERT_EQ(event["ok"], true) << event.dump();
    EXPECT_EQ(event["mode"], "restore");
    EXPECT_EQ(event["email"], "");
    const std::string restored = event["client"]["refresh_token"];
    EXPECT_NE(restored, login_token);

    ASSERT_TRUE(workers.start_refresh(login_token));  // already spent
    event = next_event(workers);
    EXPECT_EQ(event["ok"], false);
    EXPECT_EQ(event["mode"], "restore");

    ASSERT_TRUE(workers.start_sign_up("nova.conta@example.com", "segredo123", true));
    event = next_event(workers);
    ASSERT_EQ(event["ok"], true) << event.dump();
    EXPECT_EQ(event["mode"], "signup");
    EXPECT_EQ(event["client"]["access_token"], "");  // a sign-up never signs in

    // An empty token is refused before any thread starts.
    EXPECT_FALSE(workers.start_sync("", true));
    ASSERT_TRUE(workers.start_sync(restored, false));
    EXPECT_TRUE(workers.sync_busy());
    EXPECT_FALSE(workers.start_sync(restored, true));  // one run at a time
    event = next_event(workers);
    EXPECT_FALSE(workers.sync_busy());
    ASSERT_EQ(event["ok"], true) << event.dump();
    EXPECT_EQ(event["kind"], "sync");
    EXPECT_EQ(event["silent"], false);
    EXPECT_NE(event["refresh_token"], restored);
    EXPECT_TRUE(fs::exists(dir_ / "nimbra.db"));
}

TEST(WorkerThreads, CarryTheirNamesAndEndWhenTheWindowCloses) {
    // Every answer takes 1.5 s and is a 400, so both worker threads are still inside their
    // requests when the window closes, and both must end with ok false.
    test::RecordingServer slow([](const test::Seen&) {
        std::this_thread::sleep_for(1500ms);
        return test::Reply{400, R"({"msg":"devagar"})"};
    });
    const fs::path dir = fresh_dir();
    auto workers = std::make_unique<CloudWorkers>(dir / "nimbra.db", CloudEndpoint{slow.url(), "key"});
    ASSERT_TRUE(workers->start_refresh("token"));
    ASSERT_TRUE(workers->start_sync("token", true));
    EXPECT_TRUE(eventually([] {
        const auto names = thread_names();
        // Linux cuts thread names at 15 characters, so the expected names are chosen to fit.
        return names.contains("nimbra-login") && names.contains("nimbra-supabase");  // 15-character limit
    }));

    // Closing neither waits for the slow answers nor lets their events through.
    const auto queue = workers->queue();
    // With a 1 ms grace, close returns before the slow answers arrive; afterwards drain is empty
    // and both kinds of start are refused.
    workers->close(1ms);
    EXPECT_TRUE(workers->drain().empty());
    EXPECT_FALSE(workers->start_refresh("token"));
    EXPECT_FALSE(workers->start_sync("token", true));
    workers.reset();  // threads still in flight outlive the window's object

    // When the 1.5 s answers return, both threads post their failure events to the shared queue
    // even though CloudWorkers is gone.
    EXPECT_TRUE(eventually([&] { return queue->size() == 2; }));
    for (const json& event : queue->drain()) EXPECT_EQ(event["ok"], false);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A run broken off by closing leaves a sound store, and the next run settles everything
// exactly once.
TEST_F(Workers, ClosingDuringARunCorruptsNothing) {
    const fs::path db_path = dir_ / "nimbra.db";
    std::string product_cid;
    std::string token = server_.sign_in(user_.email, user_.password).refresh_token;
    {
        DB db(db_path);
        const auto pid = db.add_product("T-1", "Tinta", dec("3"), "", "", "", 1000, true);
        product_cid = db.product_by_id(pid)->text("cloud_id");
        const json first = run_cloud_sync(endpoint_, db_path, token, true);
        ASSERT_EQ(first["ok"], true) << first.dump();
        token = first["refresh_token"];
        // 150 one-unit sales from a stock of 1000 make a run long enough for the close at 300 ms
        // to cut it, and fix the expected stock at 1000 - 150 = 850.
        for (int i = 0; i < 150; ++i) {
            Cart cart{CartItem{pid, "T-1", "Tinta", dec("1"), dec("3"), "unit", ""}};
            db.save_sale(cart, dec("0"), "PIX");
        }
    }
    {
        CloudWorkers workers(db_path, endpoint_);
        ASSERT_TRUE(workers.start_sync(token, true));
        std::this_thread::sleep_for(300ms);
        const auto queue = workers.queue();
        workers.close(1ms);
        ASSERT_TRUE(eventually([&] { return workers.running() == 0; }));
        ASSERT_EQ(queue->size(), 1u);
        const json event = queue->drain().front();
        // The cut run may or may not have rotated the token, so the new one is kept only if its
        // event carries it.
        if (event.contains("refresh_token")) token = event["refresh_token"];
    }

    {
        DB db(db_path);
        // integrity_check answers with a single row reading "ok" when the file is sound.
        EXPECT_EQ(db.connection().prepare("PRAGMA integrity_check").first()->at(0).text(), "ok");
    }
    // The first run finishes the broken-off work and the second must change nothing; the counts
    // below then show each sale applied exactly once.
    for (int run = 0; run < 2; ++run) {
        const json event = run_cloud_sync(endpoint_, db_path, token, true);
        ASSERT_EQ(event["ok"], true) << event.dump();
        token = event["refresh_token"];
    }
    SupabaseClient cloud(endpoint_);
    cloud.sign_in(user_.email, user_.password);
    // 150 paid sales in the cloud and stock 850 both there and locally mean no sale was sent twice
    // or lost.
    EXPECT_EQ(cloud.rest("GET", "sales?select=id&status=eq.paid").size(), 150u);
    EXPECT_EQ(cloud.rest("GET", "products?select=stock&id=eq." + product_cid)[0]["stock"], 850);
    DB db(db_path);
    EXPECT_EQ(db.product_by_cloud_id(product_cid)->integer("stock"), 850);
}

}  // namespace
}  // namespace nimbra
