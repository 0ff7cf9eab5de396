// nimbra-cloud-dev's request handling without HTTP: the PostgREST-style query string and the
// JSON bodies of every table and function. Client mistakes are ApiError answers; any other
// exception would be a 500 and ends the run as a finding.
#include <sqlite3.h>

#include "cloud/devserver/api_error.h"
#include "cloud/devserver/json_value.h"
#include "cloud/devserver/rest.h"
#include "cloud/devserver/schema.h"
#include "cloud/devserver/sqlite_db.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;
using namespace nimbra::devserver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Database& db = *[] {
        auto* d = new Database(fuzz::work_folder() / "cloud.db");
        create_schema(*d);
        return d;
    }();
    if (size < 2) return 0;
    static const char* const tables[] = {"products", "sales", "sale_items", "app_releases", "app_release_payload_chunks"};
    const Table* table = find_table(tables[data[1] % 5]);
    if (table == nullptr) fuzz::finding("a table of the service is missing");
    // "<query>\n<body>"
    const std::string_view rest = fuzz::as_text(data + 2, size - 2);
    const std::size_t cut = rest.find('\n');
    const std::string_view query = rest.substr(0, cut);
    const std::string_view body = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (auto parsed = parse_json(body)) {
        if (parse_json(json_dump(*parsed)).has_value() == false) fuzz::finding("dumped JSON does not parse", body);
    }
    Caller caller{false, "00000000-0000-4000-8000-000000000001"};
    Prefer prefer;
    prefer.return_kind = (data[0] & 8) ? Prefer::Return::Representation : Prefer::Return::Minimal;
    prefer.resolution = static_cast<Prefer::Resolution>((data[0] >> 4) % 3);
    RestEngine engine(db);
    try {
        switch (data[0] % 5) {
            case 0: (void)engine.read(*table, query, caller); break;
            case 1: (void)engine.insert(*table, query, body, prefer, caller); break;
            case 2: (void)engine.update(*table, query, body, prefer, caller); break;
            case 3: (void)engine.remove(*table, query, prefer, caller); break;
            default: (void)engine.call(query, body, caller); break;
        }
    } catch (const ApiError&) {
    } catch (const AuthError&) {
    } catch (const SqlError& e) {
        // A constraint is the client's 409; any other database error would be a 500.
        if ((e.code() & 0xff) != SQLITE_CONSTRAINT) fuzz::finding("database error", e.what());
    }
    return 0;
}
