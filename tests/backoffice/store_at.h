// A store in a private folder whose clock the test sets, and cart lines, for the
// back-office logic tests.
#pragma once

#include <QDateTime>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/core/cart_item.h"
#include "app/store/db.h"

namespace nimbra::test {

class StoreAt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<DB>(std::filesystem::path(dir_.filePath("nimbra.db").toStdString()),
                                   [this] { return clock_; });
    }

    // Later writes are stamped with this local moment.
    void at(const QDateTime& when) {
        clock_ = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(when.toSecsSinceEpoch()));
    }
    DB& db() { return *db_; }

    QTemporaryDir dir_;
    std::chrono::system_clock::time_point clock_{};
    std::unique_ptr<DB> db_;
};

inline CartItem item(std::optional<std::int64_t> id, std::string name, const char* qty, const char* price,
                     std::string unit = "unit", std::string note = "") {
    CartItem i;
    i.id = id;
    i.code = id ? "P" + std::to_string(*id) : "";
    i.name = std::move(name);
    i.qty = Decimal::parse(qty);
    i.price = Decimal::parse(price);
    i.unit_type = std::move(unit);
    i.measurement_note = std::move(note);
    return i;
}

}  // namespace nimbra::test
