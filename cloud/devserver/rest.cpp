/*
 * Serves PostgREST-style table requests and function calls against local SQLite tables. A query
 * string is parsed into a select list, filters, ordering, limit/offset, on_conflict and columns,
 * each checked against the Table's columns, then turned into SQL with bound parameters. Reads,
 * updates and deletes always put the table's row rule from access_clause before the caller's
 * filters; writes also pass require_writable, the column checks, check_plain_write and
 * check_new_row, and run inside a Transaction. Function calls are matched against a fixed list,
 * then restock, mark paid or the sale change functions run. Errors are thrown as ApiError carrying
 * an HTTP status and a PostgreSQL or PostgREST code.
 */
#include "cloud/devserver/rest.h"

#include "app/core/money.h"
#include "cloud/devserver/api_error.h"
#include "cloud/devserver/crypto.h"
#include "cloud/devserver/json_value.h"
#include "cloud/devserver/orders.h"
#include "cloud/devserver/sale_changes.h"
#include "cloud/devserver/values.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace nimbra::devserver {

// Each header value is split at commas and each token is trimmed of spaces and tabs. Tokens it
// does not know are ignored, and a later token replaces an earlier one of the same kind:
// return=representation followed by return=minimal gives Minimal. count=planned and
// count=estimated are treated the same as count=exact.
Prefer parse_prefer(const std::vector<std::string>& values) {
    Prefer prefer;
    for (const auto& value : values) {
        std::size_t start = 0;
        // Using <= means an empty value, or one ending in a comma, still yields an empty token,
        // which matches nothing. The loop ends when start goes past the end.
        while (start <= value.size()) {
            std::size_t end = value.find(',', start);
            if (end == std::string::npos) end = value.size();
            std::string token = value.substr(start, end - start);
            // A token of only blanks is cleared by the first erase; find_last_not_of then returns
            // npos, and npos + 1 wraps to 0, so the second erase is harmless.
            token.erase(0, token.find_first_not_of(" \t"));
            token.erase(token.find_last_not_of(" \t") + 1);
            if (token == "return=representation") prefer.return_kind = Prefer::Return::Representation;
            else if (token == "return=minimal" || token == "return=headers-only") prefer.return_kind = Prefer::Return::Minimal;
            else if (token == "resolution=merge-duplicates") prefer.resolution = Prefer::Resolution::MergeDuplicates;
            else if (token == "resolution=ignore-duplicates") prefer.resolution = Prefer::Resolution::IgnoreDuplicates;
            else if (token == "count=exact" || token == "count=planned" || token == "count=estimated") prefer.count_exact = true;
            else if (token == "missing=default") prefer.missing_default = true;
            start = end + 1;
        }
    }
    return prefer;
}

// Accepts "first-last" or "first-". "0-9" gives {0, 9} and "5-" gives {5, open}. A missing dash,
// an empty or non-numeric start, a negative number, or "9-3" with the end before the start gives
// nothing.
std::optional<RowRange> parse_range_header(std::string_view value) {
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text) -> std::optional<long long> {
        long long v = -1;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // from_chars accepts a leading minus, so v < 0 is checked; the ptr test rejects trailing
        // text such as "5x".
        if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v < 0) return std::nullopt;
        return v;
    };
    const auto first = number(value.substr(0, dash));
    if (!first) return std::nullopt;
    RowRange range{*first, std::nullopt};
    if (dash + 1 < value.size()) {
        range.last = number(value.substr(dash + 1));
        if (!range.last || *range.last < *first) return std::nullopt;
    }
    return range;
}

namespace {

// Every caller passes a Column found through table.column or table.columns, so the quoted name is
// one the schema declares, never raw request text.
std::string ident(const Column& column) { return "\"" + column.name + "\""; }

struct Param {
    std::string key;
    std::string value;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and %XY becomes one byte, which may be any value, including NUL. A '%' needs
// two hex digits after it: "%41" gives 'A', while "%4" at the end or "%zz" is a 400 error.
std::string url_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int hi = i + 2 < in.size() ? hex_value(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                throw ApiError(400, "PGRST100", "failed to parse query string: bad percent-encoding (" + std::string(in) + ")");
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Parts are split at '&' before decoding, so an encoded '&' or '=' inside a value does not split
// it. Empty parts, as in "a=1&&b=2", are skipped. A part without '=' gets an empty value. Repeated
// keys are kept, in order.
std::vector<Param> parse_query(std::string_view query) {
    std::vector<Param> params;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view part = query.substr(start, end - start);
        if (!part.empty()) {
            std::size_t eq = part.find('=');
            Param p;
            p.key = url_decode(part.substr(0, eq));
            p.value = eq == std::string_view::npos ? std::string() : url_decode(part.substr(eq + 1));
            params.push_back(std::move(p));
        }
        start = end + 1;
    }
    return params;
}

[[noreturn]] void unknown_column(const Table& table, std::string_view name) {
    throw ApiError(400, "42703", "column " + table.name + "." + std::string(name) + " does not exist");
}

// Only ASCII letters, digits and underscore are allowed, and an empty name is rejected. Names are
// checked this way before they reach table.column or a JSON key.
bool plain_name(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

struct SelectItem {
    std::string key;
    const Column* column;
};

struct Filter {
    std::string sql;
    std::vector<SqlValue> params;
};

struct OrderItem {
    const Column* column;
    bool desc;
    bool nulls_first;
};

// The result of parse(). Filters are joined with AND; select, order, limit, offset, on_conflict
// and columns each keep the last value sent.
struct ParsedQuery {
    std::vector<SelectItem> select;
    std::vector<Filter> filters;
    std::vector<OrderItem> order;
    std::optional<long long> limit;
    std::optional<long long> offset;
    std::optional<std::string> on_conflict;
    std::optional<std::vector<std::string>> columns;  // insert: the columns taken from each object
};

// A string of only spaces and tabs gives an empty string.
std::string trim(std::string_view s) {
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(" \t");
    return std::string(s.substr(a, b - a + 1));
}

// Splits at commas outside double quotes (PostgREST's quoted names, such as the `columns`
// that supabase-js sends: "id","name").
std::vector<std::string> split_commas(std::string_view s) {
    // At least one element always comes out: an empty string gives [""], and "a,,b" gives an empty
    // middle item. Callers reject those through plain_name.
    std::vector<std::string> out;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] == '"') quoted = !quoted;
        if (i == s.size() || (s[i] == ',' && !quoted)) {
            out.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

// A name as written in a parameter: bare, or in double quotes ("" inside stands for one ").
// Nothing when the quotes do not close.
std::optional<std::string> unquoted_name(std::string_view s) {
    // Text shorter than two characters, or not starting with a quote, is returned as written, so a
    // lone '"' comes back unchanged. For example, "a""b" in quotes gives a"b.
    if (s.size() < 2 || s.front() != '"') return std::string(s);
    if (s.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '"') {
            // A quote inside must be doubled and cannot be the closing quote, so text like "a"b"
            // gives nothing; callers turn that into "", which plain_name rejects.
            if (i + 2 >= s.size() || s[i + 1] != '"') return std::nullopt;
            ++i;
        }
        out += s[i];
    }
    return out;
}

// Splits "alias:column" at its colon outside quotes ("::" is a cast, not an alias).
std::pair<std::string, std::string> alias_and_column(const std::string& raw) {
    // "total:amount" gives {"total", "amount"} and "amount" gives {"amount", "amount"}. At "::"
    // the scan stops and the raw text comes back as both parts; parse_select then rejects it
    // because it contains "::".
    bool quoted = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '"') quoted = !quoted;
        if (raw[i] == ':' && !quoted) {
            if (i + 1 < raw.size() && raw[i + 1] == ':') break;
            return {trim(std::string_view(raw).substr(0, i)), trim(std::string_view(raw).substr(i + 1))};
        }
    }
    return {raw, raw};
}

std::vector<SelectItem> all_columns(const Table& table) {
    std::vector<SelectItem> items;
    for (const auto& c : table.columns) items.push_back({c.name, &c});
    return items;
}

// "*" expands to every column in table order and may be mixed with other items; keys may repeat.
// An empty select parameter yields one empty item, which fails plain_name, so "select=" is a 400
// error.
std::vector<SelectItem> parse_select(const Table& table, std::string_view text) {
    std::vector<SelectItem> items;
    for (const auto& raw : split_commas(text)) {
        if (raw == "*") {
            auto all = all_columns(table);
            items.insert(items.end(), all.begin(), all.end());
            continue;
        }
        const auto [key_text, name_text] = alias_and_column(raw);
        const auto key_name = unquoted_name(key_text);
        const auto column_name = unquoted_name(name_text);
        const std::string key = key_name.value_or(""), name = column_name.value_or("");
        if (raw.find("::") != std::string::npos || !plain_name(key) || !plain_name(name)) {
            throw ApiError(400, "PGRST100", "failed to parse select parameter (" + std::string(text) + ")",
                           "Only plain column names and aliases (alias:column) are supported.");
        }
        const Column* column = table.column(name);
        if (!column) unknown_column(table, name);
        items.push_back({key, column});
    }
    return items;
}

// "(a,b)" gives {"a", "b"} and "()" gives an empty list. A quoted item may hold commas, and a
// backslash there escapes the next character: ("a,b",c) gives {"a,b", "c"}. Unquoted items are
// taken as written, without trimming, and a trailing comma as in "(a,)" adds an empty item.
std::vector<std::string> parse_in_list(std::string_view text, const std::string& original) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        throw ApiError(400, "PGRST100", "failed to parse filter (" + original + ")",
                       "An in filter takes a parenthesised list: in.(a,b,c).");
    }
    std::string_view body = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    if (trim(body).empty()) return items;
    std::size_t i = 0;
    while (true) {
        std::string item;
        if (i < body.size() && body[i] == '"') {
            ++i;
            bool closed = false;
            while (i < body.size()) {
                char c = body[i++];
                if (c == '\\' && i < body.size()) {
                    item += body[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    item += c;
                }
            }
            // After a closing quote the next character must be a comma or the end; an unclosed
            // quote also fails.
            if (!closed || (i < body.size() && body[i] != ',')) {
                throw ApiError(400, "PGRST100", "failed to parse filter (" + original + ")");
            }
        } else {
            std::size_t end = body.find(',', i);
            item = std::string(body.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            // i is left on the comma, or at the end, and the step below moves past the comma.
            i = end == std::string_view::npos ? body.size() : end;
        }
        items.push_back(item);
        if (i >= body.size()) break;
        ++i;  // the comma
    }
    return items;
}

// The value has the form [not.]operator.operand. The operator runs up to the first dot and the
// operand is everything after it, so "eq.1.5" compares with "1.5". Operands are converted by
// value_from_text for the column's type and bound as parameters, never spliced into the SQL.
Filter parse_filter(const Table& table, const std::string& key, const std::string& value) {
    if (!plain_name(key)) {
        throw ApiError(400, "PGRST100", "failed to parse filter (" + key + "=" + value + ")",
                       "Filters are written column=operator.value.");
    }
    const Column* column = table.column(key);
    if (!column) unknown_column(table, key);
    std::string_view rest = value;
    bool negate = false;
    if (rest.substr(0, 4) == "not.") {
        negate = true;
        rest.remove_prefix(4);
    }
    std::size_t dot = rest.find('.');
    std::string op(rest.substr(0, dot));
    if (dot == std::string_view::npos) {
        throw ApiError(400, "PGRST100", "failed to parse filter (" + value + ")",
                       "Filters are written column=operator.value, with eq, neq, gt, gte, lt, lte, in or is.");
    }
    std::string_view operand = rest.substr(dot + 1);
    Filter f;
    const std::string col = ident(*column);
    static const std::map<std::string, std::string> comparisons = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    if (auto it = comparisons.find(op); it != comparisons.end()) {
        f.sql = col + " " + it->second + " ?";
        f.params.push_back(value_from_text(*column, operand));
    } else if (op == "in") {
        auto items = parse_in_list(operand, value);
        if (items.empty()) {
            // An empty in-list becomes "0", which matches no row; under not. it becomes NOT (0),
            // which matches every row the access rule allows.
            f.sql = "0";
        } else {
            f.sql = col + " IN (";
            for (std::size_t i = 0; i < items.size(); ++i) {
                f.sql += i ? ",?" : "?";
                f.params.push_back(value_from_text(*column, items[i]));
            }
            f.sql += ")";
        }
    } else if (op == "is") {
        std::string what(operand);
        if (what == "null") {
            f.sql = col + " IS NULL";
        } else if (what == "not_null") {
            f.sql = col + " IS NOT NULL";
        } else if (what == "true" || what == "false" || what == "unknown") {
            if (column->type != ColumnType::Boolean) {
                throw ApiError(400, "42804", "argument of IS " + what + " must be type boolean, not type " +
                                                 type_name(column->type));
            }
            // Booleans are compared as 1 and 0 here, and IS unknown becomes IS NULL.
            f.sql = what == "unknown" ? col + " IS NULL" : col + (what == "true" ? " IS 1" : " IS 0");
        } else {
            throw ApiError(400, "PGRST100", "failed to parse filter (" + value + ")",
                           "is takes null, not_null, true, false or unknown.");
        }
    } else {
        throw ApiError(400, "PGRST100", "failed to parse filter (" + value + ")",
                       "Supported operators: eq, neq, gt, gte, lt, lte, in, is (each may follow not.).");
    }
    // Negation wraps the whole fragment, so not.in.(a,b) becomes NOT ("col" IN (?,?)).
    if (negate) f.sql = "NOT (" + f.sql + ")";
    return f;
}

// Each item is column[.asc|.desc][.nullsfirst|.nullslast], with at most three parts. When a word
// repeats, the later one wins. "created_at.desc" gives DESC NULLS FIRST because of the default
// below.
std::vector<OrderItem> parse_order(const Table& table, std::string_view text) {
    std::vector<OrderItem> items;
    for (const auto& raw : split_commas(text)) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t dot = raw.find('.', start);
            parts.push_back(raw.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        if (!plain_name(parts[0]) || parts.size() > 3) {
            throw ApiError(400, "PGRST100", "failed to parse order (" + std::string(text) + ")");
        }
        const Column* column = table.column(parts[0]);
        if (!column) unknown_column(table, parts[0]);
        OrderItem item{column, false, false};
        bool nulls_given = false;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i] == "asc") item.desc = false;
            else if (parts[i] == "desc") item.desc = true;
            else if (parts[i] == "nullsfirst") item.nulls_first = nulls_given = true;
            else if (parts[i] == "nullslast") { item.nulls_first = false; nulls_given = true; }
            else throw ApiError(400, "PGRST100", "failed to parse order (" + std::string(text) + ")");
        }
        // PostgreSQL puts nulls last going up and first going down.
        if (!nulls_given) item.nulls_first = item.desc;
        items.push_back(item);
    }
    return items;
}

// Only a whole non-negative decimal number is accepted; "", "-1" and "10abc" all give a 400 naming
// the parameter.
long long parse_count(const std::string& name, const std::string& value) {
    long long v = -1;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || v < 0) {
        throw ApiError(400, "PGRST100", "failed to parse " + name + " parameter (" + value + ")");
    }
    return v;
}

// Any key that is not one of the reserved names is treated as a filter, so an unknown parameter
// fails as an unknown column or a bad filter rather than being ignored.
ParsedQuery parse(const Table& table, std::string_view query) {
    ParsedQuery q;
    bool have_select = false;
    for (auto& p : parse_query(query)) {
        if (p.key == "select") {
            q.select = parse_select(table, p.value);
            have_select = true;
        } else if (p.key == "order") {
            q.order = parse_order(table, p.value);
        } else if (p.key == "limit") {
            q.limit = parse_count("limit", p.value);
        } else if (p.key == "offset") {
            q.offset = parse_count("offset", p.value);
        } else if (p.key == "on_conflict") {
            q.on_conflict = trim(p.value);
        } else if (p.key == "columns") {
            // Names the columns of an insert; not a filter.
            std::vector<std::string> names;
            // Each name must exist in the table; a name given twice is kept once, at its first
            // position.
            for (const auto& written : split_commas(p.value)) {
                std::string name = unquoted_name(written).value_or("");
                if (!plain_name(name)) {
                    throw ApiError(400, "PGRST100", "failed to parse columns parameter (" + p.value + ")");
                }
                if (!table.column(name)) {
                    throw ApiError(400, "PGRST204", "Could not find the '" + name + "' column of '" + table.name +
                                                        "' in the schema cache");
                }
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
            }
            q.columns = std::move(names);
        } else {
            q.filters.push_back(parse_filter(table, p.key, p.value));
        }
    }
    // With no select parameter, every column is returned under its own name.
    if (!have_select) q.select = all_columns(table);
    return q;
}

[[noreturn]] void permission_denied(const Caller& caller, const std::string& what) {
    // An anonymous caller gets 401 and a signed-in one gets 403, both with code 42501.
    throw ApiError(caller.anonymous ? 401 : 403, "42501", "permission denied for " + what);
}

[[noreturn]] void policy_violation(const Caller& caller, const Table& table, bool using_expression = false) {
    throw ApiError(caller.anonymous ? 401 : 403, "42501",
                   std::string("new row violates row-level security policy") + (using_expression ? " (USING expression)" : "") +
                       " for table \"" + table.name + "\"");
}

// The row-level rule of each table as a WHERE fragment.
std::string access_clause(const Table& table, const Caller& caller, std::vector<SqlValue>& params) {
    // Parameters are pushed in the same order as the placeholders in the returned fragment.
    // OwnUser and OwnSale refuse anonymous callers outright. The two release rules need no caller,
    // so anyone may read enabled releases and their chunks. A value outside the switch gives "0",
    // which matches nothing.
    switch (table.access) {
        case RowAccess::OwnUser:
            if (caller.anonymous) permission_denied(caller, "table " + table.name);
            params.push_back(caller.user_id);
            return "\"user_id\" = ?";
        case RowAccess::OwnSale:
            if (caller.anonymous) permission_denied(caller, "table " + table.name);
            params.push_back(caller.user_id);
            // Correlated, so each row costs one lookup of its sale, not a list of every sale
            // of the account built again for every request.
            return "EXISTS (SELECT 1 FROM sales AS owner WHERE owner.id = \"" + table.name +
                   "\".\"sale_id\" AND owner.user_id = ?)";
        case RowAccess::EnabledRelease: return "\"enabled\" = 1";
        case RowAccess::EnabledChunk: return "\"release_id\" IN (SELECT id FROM app_releases WHERE enabled = 1)";
    }
    return "0";
}

// The access fragment comes first, so its parameters come before those of the filters, matching
// the order of the placeholders.
std::string where_clause(const Table& table, const ParsedQuery& q, const Caller& caller, std::vector<SqlValue>& params) {
    std::string sql = " WHERE " + access_clause(table, caller, params);
    for (const auto& f : q.filters) {
        sql += " AND " + f.sql;
        params.insert(params.end(), f.params.begin(), f.params.end());
    }
    return sql;
}

std::string select_list(const std::vector<SelectItem>& items) {
    std::string sql;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) sql += ", ";
        sql += ident(*items[i].column);
    }
    // With no items it selects NULL, so the statement stays valid SQL.
    return sql.empty() ? "NULL" : sql;
}

void append_row_json(std::string& out, const Statement& st, const std::vector<SelectItem>& items) {
    out += '{';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_json_quoted(out, items[i].key);
        out += ':';
        // Result column i matches select item i because select_list emitted them in the same
        // order; the JSON key is the alias.
        append_value_json(out, *items[i].column, st.value(static_cast<int>(i)));
    }
    out += '}';
}

std::string content_range(long long start, std::size_t count, std::optional<long long> total = std::nullopt) {
    const std::string of = total ? std::to_string(*total) : std::string("*");
    if (count == 0) return "*/" + of;
    return std::to_string(start) + "-" + std::to_string(start + static_cast<long long>(count) - 1) + "/" + of;
}

// Rows by id, in the order given, as a JSON array.
std::string rows_by_id(Database& db, const Table& table, const std::vector<SelectItem>& items,
                       const std::vector<std::string>& ids) {
    // One query per id, in the order given; an id with no row is skipped. No row rule is applied
    // here, so callers pass only ids that have already passed their checks.
    std::string out = "[";
    bool first = true;
    for (const auto& id : ids) {
        Statement row = db.prepare("SELECT " + select_list(items) + " FROM \"" + table.name + "\" WHERE id = ?");
        row.bind(1, id);
        if (row.step()) {
            if (!first) out += ',';
            append_row_json(out, row, items);
            first = false;
        }
    }
    return out + "]";
}

SqlValue default_value(const Column& c, const Caller& caller, const std::string& now_utc) {
    // NowUtc uses the time passed in, so every row of one insert shares one timestamp, while
    // NowLocal and NewUuid are worked out again on each call. A Value default is parsed as an
    // integer for Integer, BigInt and Boolean columns and kept as text otherwise.
    switch (c.default_kind) {
        case ColumnDefault::None: return std::monostate{};
        case ColumnDefault::NewUuid: return random_uuid_v4();
        case ColumnDefault::Caller: return caller.user_id;
        case ColumnDefault::NowLocal: return now_local_text();
        case ColumnDefault::NowUtc: return now_utc;
        case ColumnDefault::Value:
            if (c.type == ColumnType::Integer || c.type == ColumnType::BigInt || c.type == ColumnType::Boolean) {
                return std::stoll(c.default_value);
            }
            return c.default_value;
    }
    return std::monostate{};
}

void check_customer_columns(const Table& table, const Column& column, const SqlValue& value);

// Checks one column value against the constraints that PostgreSQL would enforce.
void check_constraints(const Table& table, const Column& column, const SqlValue& value) {
    // Customer and buyer checks come first, then not-null. For sales.status, anything but the text
    // "pending" or "paid", null included, fails with sales_status_check.
    check_customer_columns(table, column, value);
    if (!column.nullable && std::holds_alternative<std::monostate>(value)) {
        throw ApiError(400, "23502", "null value in column \"" + column.name + "\" of relation \"" + table.name +
                                         "\" violates not-null constraint");
    }
    if (table.name == "sales" && column.name == "status") {
        const auto* s = std::get_if<std::string>(&value);
        if (!s || (*s != "pending" && *s != "paid")) {
            throw ApiError(400, "23514", "new row for relation \"sales\" violates check constraint \"sales_status_check\"",
                           "status must be \"pending\" or \"paid\".");
        }
    }
}

// A document in its stored form: a CPF of 11 digits or a CNPJ of 12 characters 0-9/A-Z and
// 2 digits (the migration's customers_document_check).
bool stored_document_form(const std::string& text) {
    // Empty text is accepted. "12345678901" passes as 11 digits. For 14 characters, the first 12
    // must be 0-9 or uppercase A-Z and the last two digits, so lowercase letters fail.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto alnum = [&](char c) { return digit(c) || (c >= 'A' && c <= 'Z'); };
    if (text.empty()) return true;
    if (text.size() == 11) return std::all_of(text.begin(), text.end(), digit);
    if (text.size() != 14) return false;
    return std::all_of(text.begin(), text.begin() + 12, alnum) && digit(text[12]) && digit(text[13]);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "ção" has 5 bytes but 3
// characters.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// A sale's payments in parts as the migration's check_sale_payments accepts them: an array
// of 1 to 20 objects with only method (1 to 60 characters), amount (a number above 0),
// handed (a number not below amount) and prepaid (true or false); amounts below 10^12.
bool sale_payments_shape(const std::string& stored) {
    // Any key besides the four makes the whole array fail. Numbers come from the JSON number's
    // text through Decimal::try_parse, and one it cannot parse fails the shape. For example,
    // [{"method":"cash","amount":10,"handed":20}] passes, while handed 5 fails because it is below
    // amount.
    const auto doc = parse_json(stored);
    if (!doc || !doc->is_array() || doc->items.empty() || doc->items.size() > 20) return false;
    static const Decimal limit = Decimal::parse("1000000000000");
    const auto number = [](const JsonValue* v) -> std::optional<Decimal> {
        if (!v || !v->is_number()) return std::nullopt;
        return Decimal::try_parse(v->text);
    };
    for (const JsonValue& part : doc->items) {
        if (!part.is_object()) return false;
        for (const JsonMember& m : part.members)
            if (m.first != "method" && m.first != "amount" && m.first != "handed" && m.first != "prepaid") return false;
        const JsonValue* method = part.find("method");
        if (!method || !method->is_string() || method->text.empty() || characters(method->text) > 60) return false;
        const auto amount = number(part.find("amount"));
        if (!amount || amount->signum() <= 0 || *amount >= limit) return false;
        if (const JsonValue* handed = part.find("handed")) {
            const auto given = number(handed);
            if (!given || *given < *amount || *given >= limit) return false;
        }
        if (const JsonValue* prepaid = part.find("prepaid"); prepaid && !prepaid->is_bool()) return false;
    }
    return true;
}

// Trims spaces, tabs, CR and LF; text made only of these gives an empty string.
std::string trimmed_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

[[noreturn]] void check_violation(const Table& table, const std::string& constraint) {
    throw ApiError(400, "23514",
                   "new row for relation \"" + table.name + "\" violates check constraint \"" + constraint + "\"");
}

// The migration's checks of customers and of a sale's buyer.
void check_customer_columns(const Table& table, const Column& column, const SqlValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) return;
    if (table.name == "customers") {
        if (column.name == "name" && (trimmed_blanks(*text).empty() || characters(*text) > 200))
            check_violation(table, "customers_name_check");
        if (column.name == "document" && !stored_document_form(*text)) check_violation(table, "customers_document_check");
        const std::size_t limit = column.name == "phone"     ? 40
                                  : column.name == "email"   ? 200
                                  : column.name == "address" ? 400
                                  : column.name == "notes"   ? 2000
                                                             : 0;
        if (limit && characters(*text) > limit) check_violation(table, "customers_lengths_check");
    } else if (table.name == "sales") {
        if ((column.name == "buyer_document" && !stored_document_form(*text)) ||
            (column.name == "buyer_name" && characters(*text) > 200))
            check_violation(table, "sales_buyer_check");
        if (column.name == "payments" && !sale_payments_shape(*text)) check_violation(table, "sales_payments_check");
    }
}

bool sale_owned(Database& db, const SqlValue& sale_id, const Caller& caller) {
    // A sale id that is not text, null included, is never treated as owned.
    if (!std::holds_alternative<std::string>(sale_id)) return false;
    Statement st = db.prepare("SELECT 1 FROM sales WHERE id = ? AND user_id = ?");
    st.bind(1, sale_id).bind(2, caller.user_id);
    return st.step();
}

// WITH CHECK part of the row rules: the new row must belong to the caller.
void check_new_row(Database& db, const Table& table, const std::map<std::string, SqlValue>& row, const Caller& caller) {
    // A user_id that is absent or null passes here, since an insert fills it from the caller
    // default. On an update only the sent columns are in row, so these checks see a partial row.
    if (table.access == RowAccess::OwnUser) {
        auto it = row.find("user_id");
        if (it != row.end()) {
            const auto* uid = std::get_if<std::string>(&it->second);
            if (uid && *uid != caller.user_id) policy_violation(caller, table);
        }
        if (table.name == "sale_returns" && !sale_return_row_allowed(db, row, caller)) policy_violation(caller, table);
        if (!order_references_allowed(db, table, row, caller)) policy_violation(caller, table);
        check_order_values(table, row);
    } else if (table.access == RowAccess::OwnSale) {
        auto it = row.find("sale_id");
        // A null sale_id passes this check; otherwise the referenced sale must belong to the
        // caller.
        if (it != row.end() && !std::holds_alternative<std::monostate>(it->second) &&
            !sale_owned(db, it->second, caller)) {
            policy_violation(caller, table);
        }
    }
}

// Whether an existing row (by id) exists, and whether it belongs to the caller.
std::pair<bool, bool> existing_row(Database& db, const Table& table, const SqlValue& id, const Caller& caller) {
    // A table whose access is not OwnUser is looked up in sale_items, and its owner is taken from
    // the joined sale; a missing sale yields null, so the row counts as existing but not owned.
    std::string sql = table.access == RowAccess::OwnUser
                          ? "SELECT user_id FROM \"" + table.name + "\" WHERE id = ?"
                          : "SELECT s.user_id FROM sale_items i LEFT JOIN sales s ON s.id = i.sale_id WHERE i.id = ?";
    Statement st = db.prepare(sql);
    st.bind(1, id);
    if (!st.step()) return {false, false};
    return {true, !st.is_null(0) && st.text(0) == caller.user_id};
}

void require_writable(const Table& table, const Caller& caller, bool updates = false, bool deletes = false) {
    // Anonymous callers may never write. updates and deletes add the table's own permission for
    // changing or removing rows.
    if (!table.client_writable || caller.anonymous || (updates && !table.client_updates) ||
        (deletes && !table.client_deletes))
        permission_denied(caller, "table " + table.name);
}

// Column values of one body object, validated; service-set columns are left out.
std::map<std::string, SqlValue> body_values(const Table& table, const JsonValue& object) {
    // A key that is not a column is a PGRST204 error. Service-set columns are dropped without
    // error, so a client cannot set them; on insert they get their defaults.
    std::map<std::string, SqlValue> values;
    for (const auto& [name, value] : object.members) {
        const Column* column = table.column(name);
        if (!column) {
            throw ApiError(400, "PGRST204", "Could not find the '" + name + "' column of '" + table.name +
                                                "' in the schema cache");
        }
        if (column->service_set) continue;
        values[name] = value_from_json(*column, value);
    }
    return values;
}

// The values of the columns named in `columns`: other keys are ignored, and a named column
// the object lacks is null, or its default with Prefer missing=default (as in PostgREST).
std::map<std::string, SqlValue> named_values(const Table& table, const JsonValue& object,
                                             const std::vector<std::string>& columns, bool missing_default,
                                             const Caller& caller, const std::string& now) {
    std::map<std::string, SqlValue> values;
    for (const auto& name : columns) {
        // The names were checked against the table in parse(), so the lookup cannot return null
        // here.
        const Column* column = table.column(name);
        if (column->service_set) continue;
        const JsonValue* value = object.find(name);
        if (value) values[name] = value_from_json(*column, *value);
        else values[name] = missing_default ? default_value(*column, caller, now) : SqlValue(std::monostate{});
    }
    return values;
}

std::set<std::string> key_set(const JsonValue& object) {
    std::set<std::string> keys;
    for (const auto& m : object.members) keys.insert(m.first);
    return keys;
}

// Any parse failure, whether empty, malformed or too deep, becomes PGRST102.
JsonValue parse_body(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) {
        throw ApiError(400, "PGRST102", "Empty or invalid json",
                       "The request body must be one JSON object or an array of objects, UTF-8, at most 64 levels deep.");
    }
    return std::move(*parsed);
}

// SET list of an update; a paid sale stays paid (its stock has already been taken out), a
// cancelled one stays cancelled, an applied return keeps what it returned.
std::string set_clause(const Table& table, const std::map<std::string, SqlValue>& values, std::vector<SqlValue>& params) {
    // Each value pushes exactly one parameter, whether its fragment is the plain one or the
    // guarded one. The map is ordered by name, so fragments and parameters stay in step.
    // updated_at is added only when something else is set, so an update of only id leaves the row
    // untouched.
    std::string sql;
    auto add = [&](const std::string& fragment) {
        if (!sql.empty()) sql += ", ";
        sql += fragment;
    };
    for (const auto& [name, value] : values) {
        if (name == "id") continue;
        if (auto guarded = guarded_set_fragment(table.name, name)) {
            add(*guarded);
        } else {
            add("\"" + name + "\" = ?");
        }
        params.push_back(value);
    }
    if (!sql.empty() && table.column("updated_at")) {
        add("\"updated_at\" = ?");
        params.push_back(now_utc_text());
    }
    return sql;
}

std::string required_filters_message(const std::string& verb) { return verb + " requires a WHERE clause"; }

}  // namespace

RestResponse RestEngine::read(const Table& table, std::string_view query, const Caller& caller, const Prefer& prefer,
                              const std::optional<RowRange>& range) {
    ParsedQuery q = parse(table, query);
    std::vector<SqlValue> params;
    const std::string where = where_clause(table, q, caller, params);
    // The row rule and the filters from where_clause limit which rows can be returned.
    std::string sql = "SELECT " + select_list(q.select) + " FROM \"" + table.name + "\"" + where;
    sql += " ORDER BY ";
    for (const auto& o : q.order) {
        sql += ident(*o.column) + (o.desc ? " DESC" : " ASC") + (o.nulls_first ? " NULLS FIRST, " : " NULLS LAST, ");
    }
    // Sorting always ends with rowid, so rows that tie on the requested columns keep a stable
    // order across pages.
    sql += "rowid";
    // The rows asked for: limit/offset and the Range header intersected, then cut to max-rows.
    long long first = q.offset.value_or(0);
    std::optional<long long> last;
    // For example, offset=10 and limit=5 give rows 10 to 14. A Range of 0-11 then narrows this to
    // 10-11, and max_rows of 100 leaves it unchanged, so 2 rows are wanted.
    if (q.limit) last = first + *q.limit - 1;
    if (range) {
        first = std::max(first, range->first);
        if (range->last) last = last ? std::min(*last, *range->last) : *range->last;
    }
    if (max_rows_ > 0) last = last ? std::min(*last, first + max_rows_ - 1) : first + max_rows_ - 1;
    // When last falls before first, 0 rows are wanted. With no end at all, -1 is bound, and SQLite
    // reads a negative LIMIT as no limit, so an offset on its own still works.
    const long long wanted = last ? std::max(0LL, *last - first + 1) : -1LL;
    if (wanted >= 0 || first > 0) {
        sql += " LIMIT ? OFFSET ?";
        params.push_back(wanted);
        params.push_back(first);
    }
    // The count and the page run inside the same Transaction object.
    Transaction tx(db_, false);
    std::optional<long long> total;
    if (prefer.count_exact) {
        std::vector<SqlValue> count_params;
        // A fresh parameter list is needed because where_clause pushes the access and filter
        // parameters again.
        Statement count = db_.prepare("SELECT count(*) FROM \"" + table.name + "\"" +
                                      where_clause(table, q, caller, count_params));
        count.bind_all(count_params);
        if (count.step()) total = count.integer(0);
    }
    Statement st = db_.prepare(sql);
    st.bind_all(params);
    std::string body = "[";
    std::size_t count = 0;
    while (st.step()) {
        if (count++) body += ',';
        append_row_json(body, st, q.select);
    }
    body += "]";
    tx.commit();
    // 416 only when the total is known, nothing came back and the offset is at or past the end, as
    // with offset 50 on 42 rows; offset 0 on an empty table is still 200.
    if (total && count == 0 && first > 0 && first >= *total) {
        throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                       "An offset of " + std::to_string(first) + " was requested, but there are only " +
                           std::to_string(*total) + " rows.");
    }
    // A known total that the answer does not reach makes it a partial answer.
    const bool partial = total && (first > 0 || first + static_cast<long long>(count) < *total);
    return {partial ? 206 : 200, body, content_range(first, count, total)};
}

RestResponse RestEngine::insert(const Table& table, std::string_view query, std::string_view body, const Prefer& prefer,
                                const Caller& caller) {
    ParsedQuery q = parse(table, query);
    // Merging duplicates updates them: the right to change rows is needed as well.
    require_writable(table, caller, prefer.resolution == Prefer::Resolution::MergeDuplicates);
    JsonValue doc = parse_body(body);
    std::vector<const JsonValue*> objects;
    if (doc.is_object()) {
        objects.push_back(&doc);
    } else if (doc.is_array()) {
        for (const auto& item : doc.items) {
            if (!item.is_object()) throw ApiError(400, "PGRST102", "All array elements must be JSON objects");
            objects.push_back(&item);
        }
    } else {
        throw ApiError(400, "PGRST102", "Empty or invalid json", "Send a JSON object or an array of objects.");
    }
    // With `columns` the objects may differ: each gives the named columns it has.
    if (!objects.empty() && !q.columns) {
        auto keys = key_set(*objects.front());
        for (const auto* o : objects) {
            if (key_set(*o) != keys) throw ApiError(400, "PGRST102", "All object keys must match");
        }
    }
    if (!q.filters.empty()) {
        throw ApiError(400, "PGRST100", "filters are not allowed on an insert",
                       "Use on_conflict and Prefer: resolution=merge-duplicates to update existing rows.");
    }
    bool upsert = prefer.resolution != Prefer::Resolution::None;
    // Only id can serve as the conflict target; on_conflict is ignored when no resolution is asked
    // for.
    if (upsert && q.on_conflict && *q.on_conflict != "id") {
        throw ApiError(400, "42P10", "there is no unique or exclusion constraint matching the ON CONFLICT specification");
    }

    Transaction tx(db_);
    const std::string now = now_utc_text();
    std::vector<std::string> affected;
    for (const auto* object : objects) {
        auto values = q.columns ? named_values(table, *object, *q.columns, prefer.missing_default, caller, now)
                                : body_values(table, *object);
        std::map<std::string, SqlValue> row;
        // row holds a value for every table column, either from the body or from its default, so
        // later checks see a complete row.
        for (const auto& column : table.columns) {
            auto it = values.find(column.name);
            row[column.name] = it != values.end() ? it->second : default_value(column, caller, now);
        }
        const SqlValue& id = row["id"];
        auto [exists, owned] = existing_row(db_, table, id, caller);
        // The guards first, as the migration's triggers run before the row rules.
        if (exists && owned) check_plain_write(db_, table.name, PlainWrite::Update, id, values, caller);
        else check_plain_write(db_, table.name, PlainWrite::Insert, id, row, caller);
        check_new_row(db_, table, row, caller);
        // Every column of the full row is checked, defaults included.
        for (const auto& column : table.columns) check_constraints(table, column, row[column.name]);
        const std::string id_text = std::get<std::string>(id);
        if (exists) {
            // An ignored duplicate is neither written nor listed in the answer.
            if (prefer.resolution == Prefer::Resolution::IgnoreDuplicates) continue;
            if (prefer.resolution != Prefer::Resolution::MergeDuplicates) {
                throw ApiError(409, "23505", "duplicate key value violates unique constraint \"" + table.name + "_pkey\"",
                               "Key (id)=(" + id_text + ") already exists.");
            }
            // Merging into another account's row fails as the USING part of the policy.
            if (!owned) policy_violation(caller, table, true);
            std::vector<SqlValue> params;
            std::string set = set_clause(table, values, params);
            // An empty SET list, as with a body holding only id, writes nothing, but the id is
            // still reported as affected.
            if (!set.empty()) {
                params.push_back(id);
                db_.prepare("UPDATE \"" + table.name + "\" SET " + set + " WHERE id = ?").bind_all(params).run();
            }
        } else {
            std::string cols, marks;
            std::vector<SqlValue> params;
            for (const auto& column : table.columns) {
                cols += (cols.empty() ? "" : ", ") + ident(column);
                marks += marks.empty() ? "?" : ", ?";
                params.push_back(row[column.name]);
            }
            db_.prepare("INSERT INTO \"" + table.name + "\" (" + cols + ") VALUES (" + marks + ")").bind_all(params).run();
        }
        affected.push_back(id_text);
    }
    std::string out;
    // The rows are read before commit, inside the transaction, so they show the values just
    // written. The status is 201 either way, with an empty body unless a representation was asked
    // for.
    if (prefer.return_kind == Prefer::Return::Representation) out = rows_by_id(db_, table, q.select, affected);
    tx.commit();
    return {201, out, content_range(0, affected.size())};
}

RestResponse RestEngine::update(const Table& table, std::string_view query, std::string_view body, const Prefer& prefer,
                                const Caller& caller) {
    ParsedQuery q = parse(table, query);
    require_writable(table, caller, true);
    JsonValue doc = parse_body(body);
    if (!doc.is_object()) throw ApiError(400, "PGRST102", "Empty or invalid json", "PATCH takes one JSON object.");
    // An update with no filter is refused, so one PATCH cannot change every row of the account.
    if (q.filters.empty()) {
        throw ApiError(400, "21000", required_filters_message("UPDATE"), std::nullopt,
                       "Add a filter such as id=eq.<id>.");
    }
    auto values = body_values(table, doc);
    // Only the sent columns are checked; columns left out keep their stored values.
    for (const auto& [name, value] : values) check_constraints(table, *table.column(name), value);
    check_new_row(db_, table, values, caller);

    Transaction tx(db_);
    std::vector<SqlValue> params;
    std::string where = where_clause(table, q, caller, params);
    // The ids are gathered first, in rowid order, under the row rule and the filters; each is then
    // guarded and updated on its own.
    Statement find = db_.prepare("SELECT id FROM \"" + table.name + "\"" + where + " ORDER BY rowid");
    find.bind_all(params);
    std::vector<std::string> ids;
    while (find.step()) ids.push_back(find.text(0));
    if (auto it = values.find("id"); it != values.end()) {
        for (const auto& id : ids) {
            // The body may carry id only if it equals every matched id. With two matched rows A
            // and B and a body id of A, row B makes this fail; set_clause then drops id anyway.
            if (SqlValue(id) != it->second) {
                throw ApiError(400, "0A000", "changing the id of a row is not supported");
            }
        }
    }
    for (const auto& id : ids) check_plain_write(db_, table.name, PlainWrite::Update, id, values, caller);
    std::vector<SqlValue> set_params;
    std::string set = set_clause(table, values, set_params);
    if (!set.empty()) {
        for (const auto& id : ids) {
            std::vector<SqlValue> p = set_params;
            p.push_back(id);
            db_.prepare("UPDATE \"" + table.name + "\" SET " + set + " WHERE id = ?").bind_all(p).run();
        }
    }
    RestResponse res{204, "", content_range(0, ids.size())};
    if (prefer.return_kind == Prefer::Return::Representation) {
        res.status = 200;
        res.body = rows_by_id(db_, table, q.select, ids);
    }
    tx.commit();
    return res;
}

RestResponse RestEngine::remove(const Table& table, std::string_view query, const Prefer& prefer, const Caller& caller) {
    ParsedQuery q = parse(table, query);
    require_writable(table, caller, false, true);
    if (q.filters.empty()) {
        throw ApiError(400, "21000", required_filters_message("DELETE"), std::nullopt,
                       "Add a filter such as id=eq.<id>.");
    }
    Transaction tx(db_);
    std::vector<SqlValue> params;
    std::string where = where_clause(table, q, caller, params);
    Statement find = db_.prepare("SELECT id FROM \"" + table.name + "\"" + where + " ORDER BY rowid");
    find.bind_all(params);
    std::vector<std::string> ids;
    while (find.step()) ids.push_back(find.text(0));
    RestResponse res{204, "", content_range(0, ids.size())};
    // The representation is read before the delete, since the rows are gone afterwards.
    if (prefer.return_kind == Prefer::Return::Representation) {
        res.status = 200;
        res.body = rows_by_id(db_, table, q.select, ids);
    }
    // Every id passes its guard before any row is deleted, so one refusal stops the whole batch.
    for (const auto& id : ids) check_plain_write(db_, table.name, PlainWrite::Delete, id, {}, caller);
    for (const auto& id : ids) db_.prepare("DELETE FROM \"" + table.name + "\" WHERE id = ?").bind(1, id).run();
    tx.commit();
    return res;
}

namespace {

// Like the migration's guard: one call settles a bounded batch.
constexpr std::size_t kMaxSalesPerMark = 1000;

// One named argument of a function; array parameters take a JSON array whose items are converted
// as `type`.
struct FunctionParam {
    std::string name;
    ColumnType type;
    bool required;
    bool array = false;  // a JSON array of `type` values (uuid[], text[])
};

struct FunctionDef {
    std::string name;
    std::vector<FunctionParam> params;
};

// The only functions call() accepts; any other name is a 404.
const std::vector<FunctionDef>& functions() {
    static const std::vector<FunctionDef> all = {
        {"restock_product",
         {{"p_product_id", ColumnType::Uuid, true}, {"p_quantity", ColumnType::Integer, true}, {"p_note", ColumnType::Text, false}}},
        {"mark_sale_paid", {{"p_sale_id", ColumnType::Uuid, true}, {"p_payment_method", ColumnType::Text, false}}},
        {"mark_sales_paid",
         {{"p_sale_ids", ColumnType::Uuid, true, true}, {"p_payment_methods", ColumnType::Text, false, true}}},
        {"cancel_sale",
         {{"p_sale_id", ColumnType::Uuid, true},
          {"p_reason", ColumnType::Text, true},
          {"p_cancelled_by", ColumnType::Text, false},
          {"p_cancelled_at", ColumnType::Timestamp, false},
          {"p_protocol", ColumnType::Text, false}}},
        {"apply_sale_return", {{"p_return_id", ColumnType::Uuid, true}}},
    };
    return all;
}

// Gives "public.f(a, b)", or "public.f without parameters" when there are none.
std::string signature(const std::string& name, const std::vector<std::string>& names) {
    if (names.empty()) return "public." + name + " without parameters";
    std::string out = "public." + name + "(";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ")";
}

// Names are sorted so the message does not depend on argument order. When the function exists, the
// hint lists its own parameter names.
[[noreturn]] void function_not_found(const std::string& name, std::vector<std::string> given, const FunctionDef* def) {
    std::sort(given.begin(), given.end());
    std::optional<std::string> hint;
    if (def) {
        std::vector<std::string> expected;
        for (const auto& p : def->params) expected.push_back(p.name);
        std::sort(expected.begin(), expected.end());
        hint = "Perhaps you meant to call the function " + signature(name, expected);
    }
    throw ApiError(404, "PGRST202", "Could not find the function " + signature(name, given) + " in the schema cache",
                   "Searched for the function " + signature(name, given) +
                       " with parameters or with a single unnamed json/jsonb parameter, but no matches were found in the "
                       "schema cache.",
                   hint);
}

}  // namespace

bool RestEngine::mark_paid(const SqlValue& sale_id, SqlValue method, const Caller& caller) {
    // Blank text becomes null, so the COALESCE below keeps the stored payment method.
    if (const auto* m = std::get_if<std::string>(&method); m && trim(*m).empty()) method = std::monostate{};
    Statement mark = db_.prepare(
        "UPDATE sales SET status = 'paid', payment_method = COALESCE(?, payment_method), updated_at = ? "
        "WHERE id = ? AND user_id = ? AND status = 'pending'");
    mark.bind(1, method).bind(2, now_utc_text()).bind(3, sale_id).bind(4, caller.user_id).run();
    // Only a pending sale of the caller changes, so a second mark finds no pending row and returns
    // false, and the stock is taken only once.
    const bool marked = db_.changes() == 1;
    if (marked) take_sale_stock(db_, sale_id, caller);
    return marked;
}

std::string RestEngine::mark_sales_paid(const std::vector<SqlValue>& sale_ids, const std::vector<SqlValue>& methods,
                                        const Caller& caller) {
    // Both arrays are bounded; methods are matched to ids by index, and an id past the end of
    // methods gets no method.
    if (sale_ids.size() > kMaxSalesPerMark || methods.size() > kMaxSalesPerMark) {
        throw ApiError(400, "22023", "No máximo " + std::to_string(kMaxSalesPerMark) + " vendas por chamada.");
    }
    std::string out = "[";
    std::set<std::string> listed;
    for (std::size_t i = 0; i < sale_ids.size(); ++i) {
        const auto* id = std::get_if<std::string>(&sale_ids[i]);
        // Ids that are not text are skipped and do not appear in the answer.
        if (!id) continue;
        mark_paid(sale_ids[i], i < methods.size() ? methods[i] : SqlValue{}, caller);
        // A repeated id is still passed to mark_paid, which changes nothing the second time, but
        // it is listed only once.
        if (!listed.insert(*id).second) continue;
        Statement state = db_.prepare("SELECT status FROM sales WHERE id = ? AND user_id = ?");
        state.bind(1, *id).bind(2, caller.user_id);
        if (!state.step()) continue;  // not the caller's: left out, as row-level security does
        out += (out.size() > 1 ? "," : "") + std::string("{\"id\":") + json_quote(*id) +
               ",\"status\":" + json_quote(state.text(0)) + "}";
    }
    return out + "]";
}

RestResponse RestEngine::call(std::string_view function, std::string_view body, const Caller& caller) {
    const std::string name(function);
    const FunctionDef* def = nullptr;
    for (const auto& f : functions()) {
        if (f.name == name) def = &f;
    }
    JsonValue args;
    args.kind = JsonValue::Kind::Object;
    // An empty or blank body counts as {}.
    if (!trim(body).empty()) args = parse_body(body);
    if (!args.is_object()) throw ApiError(400, "PGRST102", "Empty or invalid json", "Send the arguments as one JSON object.");
    std::vector<std::string> given;
    for (const auto& m : args.members) {
        if (std::find(given.begin(), given.end(), m.first) == given.end()) given.push_back(m.first);
    }
    // An unknown function is reported before anything else, and without a hint.
    if (!def) function_not_found(name, given, nullptr);
    std::map<std::string, SqlValue> values;
    for (const auto& key : given) {
        auto it = std::find_if(def->params.begin(), def->params.end(), [&](const auto& p) { return p.name == key; });
        // A named argument that the function does not have gives 404 with the expected signature
        // as a hint.
        if (it == def->params.end()) function_not_found(name, given, def);
    }
    std::map<std::string, std::vector<SqlValue>> arrays;
    for (const auto& p : def->params) {
        const JsonValue* v = args.find(p.name);
        if (!v) {
            // A missing required parameter is also a 404; a missing optional one becomes null.
            if (p.required) function_not_found(name, given, def);
            values[p.name] = std::monostate{};
            continue;
        }
        // A temporary Column lets value_from_json convert the argument with the same rules as a
        // table column of that type.
        Column as_column{p.name, p.type, true};
        if (p.array) {
            // A null array is left out of arrays, and the later arrays[...] lookup then yields an
            // empty list.
            if (v->is_null()) continue;
            if (!v->is_array()) throw ApiError(400, "22P02", "malformed array literal: \"" + json_dump(*v) + "\"");
            for (const JsonValue& item : v->items) arrays[p.name].push_back(value_from_json(as_column, item));
            continue;
        }
        values[p.name] = value_from_json(as_column, *v);
    }
    // The anonymous check comes after argument checking, so a malformed call from an anonymous
    // caller gets its 404 or 400 first.
    if (caller.anonymous) permission_denied(caller, "function " + name);

    Transaction tx(db_);
    std::string result;
    if (name == "restock_product") {
        // A p_quantity that is absent, null or not an integer fails here in the same way as zero
        // or a negative number.
        const auto* qty = std::get_if<long long>(&values["p_quantity"]);
        if (!qty || *qty <= 0) {
            throw ApiError(400, "22023", "Quantidade de reposição deve ser positiva.");
        }
        Statement up = db_.prepare(
            "UPDATE products SET stock = stock + ?, updated_at = ? WHERE id = ? AND user_id = ? RETURNING stock");
        up.bind(1, *qty).bind(2, now_utc_text()).bind(3, values["p_product_id"]).bind(4, caller.user_id);
        if (!up.step()) throw ApiError(400, "P0002", "Produto não encontrado.");
        long long stock = up.integer(0);
        // The statement is stepped until it reports no more rows, so the update is complete before
        // the movement is recorded.
        while (up.step()) {
        }
        db_.prepare("INSERT INTO stock_movements(user_id, product_id, quantity, kind, note, created_at) "
                    "VALUES (?, ?, ?, 'restock', ?, ?)")
            .bind(1, caller.user_id)
            .bind(2, values["p_product_id"])
            .bind(3, *qty)
            .bind(4, values["p_note"])
            .bind(5, now_utc_text())
            .run();
        result = std::to_string(stock);
    } else if (auto changed = call_sale_change_function(db_, name, values, caller)) {
        result = *changed;
    } else if (name == "mark_sales_paid") {
        result = mark_sales_paid(arrays["p_sale_ids"], arrays["p_payment_methods"], caller);
    } else {
        // Any listed function that the branches above did not handle ends here. The sale must
        // belong to the caller; the answer is "true" only if this call moved it from pending to
        // paid.
        const SqlValue& sale_id = values["p_sale_id"];
        Statement find = db_.prepare("SELECT status FROM sales WHERE id = ? AND user_id = ?");
        find.bind(1, sale_id).bind(2, caller.user_id);
        if (!find.step()) throw ApiError(400, "P0002", "Venda não encontrada.");
        result = mark_paid(sale_id, values["p_payment_method"], caller) ? "true" : "false";
    }
    tx.commit();
    return {200, result, ""};
}

}  // namespace nimbra::devserver
