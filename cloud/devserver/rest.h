// The table and function interface under /rest/v1/, with the query conventions of
// PostgREST: select lists, filters, order, limit/offset, upserts and Prefer headers.
#pragma once

#include "cloud/devserver/schema.h"
#include "cloud/devserver/sqlite_db.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::devserver {

struct Caller {
    bool anonymous = true;
    std::string user_id;  // set when signed in
};

struct Prefer {
    enum class Return { Minimal, Representation };
    enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };
    Return return_kind = Return::Minimal;
    Resolution resolution = Resolution::None;
    bool count_exact = false;     // count=exact (also planned/estimated): the total in Content-Range
    bool missing_default = false; // missing=default: keys named in `columns` but absent take the default
};

// Rows a read asks for through the Range header ("items" unit), as PostgREST reads it.
struct RowRange {
    long long first = 0;
    std::optional<long long> last;  // inclusive; none: open end
};

// The Range header's value ("0-9", "10-"); nullopt when absent or not a range of items.
std::optional<RowRange> parse_range_header(std::string_view value);

// Reads every Prefer header value; unknown preferences are ignored.
Prefer parse_prefer(const std::vector<std::string>& values);

struct RestResponse {
    int status = 200;
    std::string body;           // empty: no body
    std::string content_range;  // empty: no header
};

// Works on the caller's behalf through one database connection; the owner serialises calls
// and every call is one transaction. Throws ApiError for anything the client got wrong.
class RestEngine {
public:
    // max_rows > 0 cuts every read answer to that many rows, like PostgREST's db-max-rows.
    explicit RestEngine(Database& db, long long max_rows = 0) : db_(db), max_rows_(max_rows) {}

    RestResponse read(const Table& table, std::string_view query, const Caller& caller, const Prefer& prefer = {},
                      const std::optional<RowRange>& range = std::nullopt);
    RestResponse insert(const Table& table, std::string_view query, std::string_view body, const Prefer& prefer,
                        const Caller& caller);
    RestResponse update(const Table& table, std::string_view query, std::string_view body, const Prefer& prefer,
                        const Caller& caller);
    RestResponse remove(const Table& table, std::string_view query, const Prefer& prefer, const Caller& caller);
    RestResponse call(std::string_view function, std::string_view body, const Caller& caller);

private:
    // pending -> paid for one of the caller's sales, taking its tracked stock out; false when
    // it was not pending.
    bool mark_paid(const SqlValue& sale_id, SqlValue method, const Caller& caller);
    // mark_sales_paid: the JSON answer [{"id", "status"}] of the caller's sales among the ids.
    std::string mark_sales_paid(const std::vector<SqlValue>& sale_ids, const std::vector<SqlValue>& methods,
                                const Caller& caller);

    Database& db_;
    long long max_rows_ = 0;
};

}  // namespace nimbra::devserver
