// A database row read by column name (or position), and its JSON form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/money.h"

namespace nimbra {

// One SQLite value: NULL, INTEGER, REAL or TEXT (BLOBs are read as text).
class Value {
public:
    using Variant = std::variant<std::monostate, std::int64_t, double, std::string>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::int64_t v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_real() const { return std::holds_alternative<double>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    const Variant& variant() const { return v_; }

    // NULL -> "", integer -> "42", real -> shortest round-trip text, text as stored.
    std::string text() const;
    // NULL or empty text -> fallback; whole numbers (also "42" text) -> value; anything else throws StoreError.
    std::int64_t integer(std::int64_t fallback = 0) const;
    // An amount as the store keeps it: dec() of the stored text; NULL or blank -> 0.00.
    Decimal amount() const;
    nlohmann::ordered_json json() const;

    bool operator==(const Value& other) const = default;

private:
    Variant v_;
};

// Columns in statement order; the names are shared by all rows of one listing.
class Row {
public:
    Row() : names_(std::make_shared<std::vector<std::string>>()) {}
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& columns() const { return *names_; }
    const Value& at(std::size_t index) const { return values_.at(index); }
    bool has(std::string_view column) const { return find(column) != nullptr; }
    // First column with that name, or nullptr.
    const Value* find(std::string_view column) const;
    // Throws std::out_of_range naming the column when it is absent.
    const Value& operator[](std::string_view column) const;

    std::string text(std::string_view column) const { return (*this)[column].text(); }
    std::int64_t integer(std::string_view column, std::int64_t fallback = 0) const {
        return (*this)[column].integer(fallback);
    }
    std::optional<std::int64_t> optional_integer(std::string_view column) const;
    Decimal amount(std::string_view column) const { return (*this)[column].amount(); }
    bool flag(std::string_view column) const { return integer(column) != 0; }
    bool is_null(std::string_view column) const { return (*this)[column].is_null(); }

    // Replaces the column's value, or appends the column.
    void set(const std::string& column, Value value);
    // {"column": value, ...} in column order; integers stay numbers, amounts stay text.
    nlohmann::ordered_json json() const;

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace nimbra
