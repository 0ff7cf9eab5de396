/*
 * Converts stored SQLite cells into text, whole numbers, decimal amounts and JSON, and finds a
 * row's cells by column name. A Row shares its list of column names with the other rows of a
 * listing through a pointer to a const vector. set copies that list before it appends a column, so
 * the other rows never see it. Name lookups scan the names in order and take the first match.
 */
#include "app/store/row.h"

#include <charconv>
#include <stdexcept>

#include "app/store/store_error.h"
#include "app/store/text.h"

namespace nimbra {

namespace {

// Prefers Decimal's text for the double; when Decimal rejects it, falls back to std::to_chars,
// which writes the shortest text that reads back as the same double.
std::string real_text(double v) {
    try {
        return Decimal::from_double(v).to_string();
    } catch (const DecimalError&) {
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    }
}

}  // namespace

std::string Value::text() const {
    // The indices follow Variant's order: 0 is NULL, 1 int64, 2 double, 3 string.
    switch (v_.index()) {
        case 1: return std::to_string(std::get<std::int64_t>(v_));
        case 2: return real_text(std::get<double>(v_));
        case 3: return std::get<std::string>(v_);
        default: return {};
    }
}

std::int64_t Value::integer(std::int64_t fallback) const {
    switch (v_.index()) {
        case 1: return std::get<std::int64_t>(v_);
        case 2: {
            const double d = std::get<double>(v_);
            // A real becomes an integer only when Decimal reads its text as whole and it converts;
            // 42.5 throws, as does a whole value that to_integer does not return.
            auto whole = Decimal::try_parse(real_text(d));
            if (whole && whole->is_integer()) {
                if (auto i = whole->to_integer()) return *i;
            }
            throw StoreError("Número inteiro inválido: \"" + real_text(d) + "\".");
        }
        case 3: {
            // Text is trimmed first; blank text returns the fallback, as NULL does.
            const std::string t = trim(std::get<std::string>(v_));
            if (t.empty()) return fallback;
            const char* b = t.data();
            const char* e = b + t.size();
            // One leading '+' is skipped, since from_chars does not take it, and a second sign
            // after it is refused. So "+7" gives 7 and "-7" gives -7, while "++7" and "+-7" throw,
            // and res.ptr == e makes trailing text such as "7x" throw.
            if (*b == '+') ++b;
            std::int64_t out = 0;
            if (b != e && *b != '+' && !(*b == '-' && t[0] == '+')) {
                auto res = std::from_chars(b, e, out);
                if (res.ec == std::errc() && res.ptr == e) return out;
            }
            throw StoreError("Número inteiro inválido: \"" + std::get<std::string>(v_) + "\".");
        }
        default: return fallback;
    }
}

Decimal Value::amount() const {
    switch (v_.index()) {
        case 1: return dec(static_cast<long long>(std::get<std::int64_t>(v_)));
        case 2: return dec(std::get<double>(v_));
        case 3: {
            const std::string t = trim(std::get<std::string>(v_));
            // Blank text is 0; any other text goes to dec, and its errors are not caught here.
            return t.empty() ? dec(0) : dec(t);
        }
        default: return dec(0);
    }
}

nlohmann::ordered_json Value::json() const {
    switch (v_.index()) {
        case 1: return std::get<std::int64_t>(v_);
        case 2: return std::get<double>(v_);
        case 3: return std::get<std::string>(v_);
        default: return nullptr;
    }
}

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {
    // A null name list becomes an empty one, so find and columns never dereference null.
    if (!names_) names_ = std::make_shared<std::vector<std::string>>();
    // Names and values must stay the same length, since find indexes values_ by the position of a
    // name.
    if (names_->size() != values_.size()) throw std::invalid_argument("Row: names and values differ in count");
}

const Value* Row::find(std::string_view column) const {
    const auto& names = *names_;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == column) return &values_[i];
    }
    return nullptr;
}

const Value& Row::operator[](std::string_view column) const {
    if (const Value* v = find(column)) return *v;
    throw std::out_of_range("column not in row: " + std::string(column));
}

std::optional<std::int64_t> Row::optional_integer(std::string_view column) const {
    const Value& v = (*this)[column];
    // NULL or blank text gives nullopt; anything else goes through integer and can throw
    // StoreError.
    if (v.is_null() || (v.is_text() && trim(v.text()).empty())) return std::nullopt;
    return v.integer();
}

void Row::set(const std::string& column, Value value) {
    const auto& names = *names_;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == column) {
            values_[i] = std::move(value);
            return;
        }
    }
    // Copy on write: the shared list is never changed, so the other rows that share it keep their
    // columns.
    auto copy = std::make_shared<std::vector<std::string>>(names);
    copy->push_back(column);
    names_ = std::move(copy);
    values_.push_back(std::move(value));
}

nlohmann::ordered_json Row::json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    const auto& names = *names_;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With repeated names, only the first column's value is written, matching what find
        // returns.
        if (!j.contains(names[i])) j[names[i]] = values_[i].json();
    }
    return j;
}

}  // namespace nimbra
