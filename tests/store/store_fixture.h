// Shared helpers of the store tests: a private folder, a DB in it, a settable clock, cart lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/core/cart_item.h"
#include "app/store/db.h"

namespace nimbra::testing {

inline std::filesystem::path make_temp_dir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto dir = base / ("nimbra-store-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

// A clock the test moves by hand; starts at a fixed local moment.
struct ManualClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1741356309);
    DB::Clock fn() {
        return [this] { return now; };
    }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        db_ = std::make_unique<DB>(db_path(), clock_.fn());
    }
    void TearDown() override {
        db_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path db_path() const { return dir_ / "nimbra.db"; }
    DB& db() { return *db_; }
    // Closes and opens the file again (as the next start would).
    void reopen() {
        db_.reset();
        db_ = std::make_unique<DB>(db_path(), clock_.fn());
    }

    std::filesystem::path dir_;
    ManualClock clock_;
    std::unique_ptr<DB> db_;
};

inline CartItem line(std::optional<std::int64_t> id, std::string name, std::string qty, std::string price,
                     std::string unit = "unit", std::string note = "") {
    CartItem item;
    item.id = id;
    item.code = "";
    item.name = std::move(name);
    item.qty = Decimal::parse(qty);
    item.price = Decimal::parse(price);
    item.unit_type = std::move(unit);
    item.measurement_note = std::move(note);
    return item;
}

// Runs `fn`, expecting a StoreError with exactly `message` (or, `whole` false, holding it).
template <typename F>
void expect_store_error(F&& fn, const std::string& message, bool whole = true) {
    try {
        fn();
        ADD_FAILURE() << "expected: " << message;
    } catch (const SqliteError& e) {
        ADD_FAILURE() << "database error instead of \"" << message << "\": " << e.what();
    } catch (const StoreError& e) {
        if (whole)
            EXPECT_EQ(std::string(e.what()), message);
        else
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

template <typename F>
void expect_store_error_with(F&& fn, const std::string& part) {
    expect_store_error(std::forward<F>(fn), part, false);
}

}  // namespace nimbra::testing
