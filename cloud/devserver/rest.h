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
};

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
    explicit RestEngine(Database& db) : db_(db) {}

    RestResponse read(const Table& table, std::string_view query, const Caller& caller);
    RestResponse insert(const Table& table, std::string_view query, std::string_view body, const Prefer& prefer,
                        const Caller& caller);
    RestResponse update(const Table& table, std::string_view query, std::string_view body, const Prefer& prefer,
                        const Caller& caller);
    RestResponse remove(const Table& table, std::string_view query, const Prefer& prefer, const Caller& caller);
    RestResponse call(std::string_view function, std::string_view body, const Caller& caller);

private:
    Database& db_;
};

}  // namespace nimbra::devserver
