/*
 * Runs the HTTP service: an auth API (signup, password and refresh-token grants, current user,
 * logout) and a REST/RPC API over the tables, backed by one SQLite database in a private data
 * folder. CloudService::Impl owns the configuration, the database connection, the server and the
 * token secret; its constructor prepares the folder and schema, loads the secret and registers the
 * routes. Every registered route is wrapped by guarded(), which applies the rate limit and apikey
 * check before the handler and turns thrown errors into JSON answers in either the auth or the
 * REST format. Database work is serialized by db_mutex because the single connection is shared by
 * the server's worker threads. bind() must come before run(), and stop() ends run().
 */
#include "cloud/devserver/service.h"

#include "cloud/devserver/api_error.h"
#include "cloud/devserver/crypto.h"
#include "cloud/devserver/json_value.h"
#include "cloud/devserver/jwt.h"
#include "cloud/devserver/rest.h"
#include "cloud/devserver/schema.h"
#include "cloud/devserver/sqlite_db.h"
#include "cloud/devserver/values.h"

#include <httplib.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

namespace nimbra::devserver {

namespace fs = std::filesystem;

void prepare_data_dir(const fs::path& dir) {
    // The error code is ignored on purpose: an existing folder also reports no creation, so
    // success is judged by the is_directory check that follows.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) throw std::runtime_error("cannot create data folder " + dir.string());
    ::chmod(dir.c_str(), 0700);
    // Opening the database here and creating the schema lets the folder be prepared even before
    // any service object exists; the Database goes out of scope at the end of the call.
    Database db(database_path(dir));
    create_schema(db);
}

fs::path database_path(const fs::path& dir) { return dir / "cloud.db"; }

// Reuses the first line of the secret file only if it has at least 32 characters; a missing,
// unreadable or shorter secret is replaced by a fresh one. Example: 48 random bytes encode to 64
// base64url characters, so a newly written secret always passes the length check on the next
// start.
std::string load_or_create_jwt_secret(const fs::path& dir) {
    const fs::path file = dir / "jwt-secret";
    {
        std::ifstream in(file);
        std::string secret;
        if (in && std::getline(in, secret) && secret.size() >= 32) return secret;
    }
    std::string secret = base64url_encode(random_bytes(48));
    // O_TRUNC overwrites a too-short secret; the 0600 mode applies when the file is created here.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + file.string());
    std::string line = secret + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Both the full write and the fsync must succeed; the descriptor is closed either way before
    // the result is judged.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + file.string());
    return secret;
}

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Only ASCII A-Z are folded, so non-ASCII bytes in e-mail addresses pass through unchanged.
std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Strips spaces, tabs, CR and LF from both ends. Example: "  ab \n" gives "ab"; a string made only
// of blanks gives an empty string.
std::string trim_blank(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The table of a "/rest/v1/<table>" path; empty for any other path.
std::string rest_table_name(const std::string& path) {
    static constexpr std::string_view prefix = "/rest/v1/";
    // A path equal to the prefix ("/rest/v1/") is rejected because nothing follows it. Example:
    // "/rest/v1/items" gives "items", while "/rest/v1/rpc/f" gives an empty string because '/' is
    // neither alphanumeric nor '_'.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return {};
    const std::string name = path.substr(prefix.size());
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
    return name;
}

struct UserRecord {
    std::string id;
    std::string email;
    std::string password_hash;
    std::string created_at;
};

// email_confirmed_at and confirmed_at both repeat created_at, so every user reads as confirmed
// from the moment of signup. The identities and metadata fields are fixed.
std::string user_json(const UserRecord& u) {
    return JsonObjectWriter()
        .str("id", u.id)
        .str("aud", "authenticated")
        .str("role", "authenticated")
        .str("email", u.email)
        .str("email_confirmed_at", u.created_at)
        .str("phone", "")
        .str("confirmed_at", u.created_at)
        .raw("app_metadata", R"({"provider":"email","providers":["email"]})")
        .raw("user_metadata", "{}")
        .raw("identities", "[]")
        .str("created_at", u.created_at)
        .str("updated_at", u.created_at)
        .boolean("is_anonymous", false)
        .done();
}

// Returns the raw, undecoded query text after the first '?'; an empty string means there is no
// query.
std::string query_of(const httplib::Request& req) {
    std::size_t q = req.target.find('?');
    return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

}  // namespace

// Members are initialized in declaration order, which the constructor relies on: config before db,
// and server_holder before the server reference that points into it.
struct CloudService::Impl {
    ServiceConfig config;
    Database db;
    // Every access through db must hold this lock. find_user_by_id and issue_session do not take
    // it themselves, so their callers must already hold it.
    std::mutex db_mutex;  // one connection, one request at a time in the database
    std::unique_ptr<httplib::Server> server_holder;
    httplib::Server& server;
    std::string jwt_secret;
    // rate_mutex guards rate_window_start and rate_window_count, which form one service-wide
    // window shared by all callers.
    std::mutex rate_mutex;
    std::chrono::steady_clock::time_point rate_window_start = std::chrono::steady_clock::now();
    int rate_window_count = 0;

    // No certificate and no key means plain HTTP. Exactly one of the two is a configuration error.
    // Both given means HTTPS, failing early if they cannot be loaded.
    static std::unique_ptr<httplib::Server> make_server(const ServiceConfig& c) {
        if (c.tls_cert.empty() && c.tls_key.empty()) return std::make_unique<httplib::Server>();
        if (c.tls_cert.empty() || c.tls_key.empty()) throw std::runtime_error("HTTPS needs both a certificate and a key");
        auto tls = std::make_unique<httplib::SSLServer>(c.tls_cert.c_str(), c.tls_key.c_str());
        if (!tls->is_valid()) {
            throw std::runtime_error("cannot load the TLS certificate " + c.tls_cert.string() + " and key " +
                                     c.tls_key.string());
        }
        return tls;
    }

    // The comma expression runs prepare_data_dir before the Database member opens its file, so the
    // folder exists with its mode set first. create_schema runs again on this connection, which
    // the header declares idempotent.
    explicit Impl(ServiceConfig c)
        : config(std::move(c)), db((prepare_data_dir(config.data_dir), database_path(config.data_dir))),
          server_holder(make_server(config)), server(*server_holder) {
        create_schema(db);
        jwt_secret = config.jwt_secret.empty() ? load_or_create_jwt_secret(config.data_dir) : config.jwt_secret;
        // The length check also covers a secret supplied through the configuration, not only one
        // loaded from the file.
        if (jwt_secret.size() < 32) throw std::runtime_error("the token signing secret must have at least 32 characters");
        routes();
    }

    // ---- responses -------------------------------------------------------------------

    static void send_json(httplib::Response& res, int status, const std::string& body) {
        res.status = status;
        res.set_content(body, kJson);
    }

    // Runs a handler with the apikey check and turns every failure into an error answer.
    template <typename Fn>
    httplib::Server::Handler guarded(Fn fn, bool auth_style) {
        // The order matters: the rate limit counts a request before its apikey is checked, so
        // requests with a wrong key still use up the window. The handler runs only after both
        // checks pass.
        return [this, fn, auth_style](const httplib::Request& req, httplib::Response& res) {
            try {
                check_rate_limit(req, res);
                check_apikey(req);
                fn(req, res);
            } catch (const ApiError& e) {
                send_json(res, e.status(), e.body());
                if (e.status() == 401) res.set_header("WWW-Authenticate", "Bearer");
            } catch (const AuthError& e) {
                send_json(res, e.status(), e.body());
            } catch (const SqlError& e) {
                // The low byte of an extended SQLite result code is its primary code. Busy or
                // locked maps to 503, constraint failures map to 409 with the SQLite message, and
                // anything else is logged and answered as a generic 500.
                int primary = e.code() & 0xff;
                if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
                    error(res, auth_style, 503, "PGRST003", "the database is busy; try again");
                } else if (primary == SQLITE_CONSTRAINT) {
                    error(res, auth_style, 409, "23000", std::string("constraint violated: ") + e.what());
                } else {
                    std::cerr << "nimbra-cloud-dev: database error on " << req.method << " " << req.path << ": " << e.what()
                              << "\n";
                    error(res, auth_style, 500, "XX000", "internal database error");
                }
            } catch (const std::exception& e) {
                std::cerr << "nimbra-cloud-dev: error on " << req.method << " " << req.path << ": " << e.what() << "\n";
                error(res, auth_style, 500, "XX000", "internal error");
            }
            // Logs after the answer is complete, so the status shown is the final one, including
            // error statuses.
            if (config.log_requests) std::cerr << req.method << " " << req.target << " -> " << res.status << "\n";
        };
    }

    // auth_style chooses the auth error body over the REST one. In auth style only the busy code
    // PGRST003 becomes "request_timeout"; every other code, constraint failures included, becomes
    // "unexpected_failure".
    static void error(httplib::Response& res, bool auth_style, int status, const std::string& code, const std::string& message) {
        if (auth_style) send_json(res, status, AuthError(status, code == "PGRST003" ? "request_timeout" : "unexpected_failure", message).body());
        else send_json(res, status, ApiError(status, code, message).body());
    }

    // A fixed one-minute window, as a hosted project's limit answers: 429 and when to retry.
    void check_rate_limit(const httplib::Request& req, httplib::Response& res) {
        // A limit of zero or less turns limiting off, and the health path is never counted.
        if (config.rate_limit_per_minute <= 0 || req.path == "/auth/v1/health") return;
        std::lock_guard lock(rate_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - rate_window_start >= std::chrono::minutes(1)) {
            rate_window_start = now;
            rate_window_count = 0;
        }
        // The counter grows even for refused requests. Example: with a limit of 60, the 61st
        // request arriving 20.3 s into the window gets ceil(39.7 s) = 40 in Retry-After and a 429.
        // The floor of 1 keeps the header at least one second.
        if (++rate_window_count <= config.rate_limit_per_minute) return;
        const auto left = std::chrono::ceil<std::chrono::seconds>(rate_window_start + std::chrono::minutes(1) - now);
        res.set_header("Retry-After", std::to_string(std::max<long long>(1, left.count())));
        throw ApiError(429, "PGRST429", "Too many requests", std::nullopt, "Wait before sending more requests.");
    }

    void check_apikey(const httplib::Request& req) const {
        // A missing apikey header and a wrong one give different messages but the same 401 and
        // code.
        if (!req.has_header("apikey")) {
            throw ApiError(401, "PGRST_APIKEY", "No API key found in request", std::nullopt,
                           "No `apikey` request header was found.");
        }
        if (!constant_time_equal(req.get_header_value("apikey"), config.publishable_key)) {
            throw ApiError(401, "PGRST_APIKEY", "Invalid API key", std::nullopt,
                           "Double check the publishable key the program was built with.");
        }
    }

    // ---- who is calling --------------------------------------------------------------

    Caller caller_of(const httplib::Request& req) const {
        // With no Authorization header, the default-constructed Caller is returned.
        Caller caller;
        if (!req.has_header("Authorization")) return caller;
        std::string value = req.get_header_value("Authorization");
        // The scheme match ignores case but needs the space. Example: "Bearer x" passes, while
        // "bearer" alone (6 characters) or "Token x" is rejected.
        if (value.size() < 7 || lower_ascii(value.substr(0, 7)) != "bearer ") {
            throw ApiError(401, "PGRST301", "Authorization must be a Bearer token");
        }
        std::string token = trim_blank(value.substr(7));
        // The publishable key sent as a bearer token counts as an anonymous caller and is never
        // parsed as a JWT.
        if (constant_time_equal(token, config.publishable_key)) return caller;
        AccessClaims claims;
        switch (verify_access_token(token, jwt_secret, unix_now(), claims)) {
            case TokenCheck::Valid: break;
            case TokenCheck::Malformed: throw ApiError(401, "PGRST301", "JWT could not be decoded");
            case TokenCheck::BadSignature: throw ApiError(401, "PGRST301", "JWT cryptographic operation failed");
            case TokenCheck::Expired: throw ApiError(401, "PGRST303", "JWT expired");
        }
        // A valid token with role "anon" is treated like no token. Any other role, or a subject
        // that is not a UUID, is refused rather than downgraded.
        if (claims.role == "anon") return caller;
        if (claims.role != "authenticated" || !is_uuid(claims.sub)) {
            throw ApiError(401, "PGRST301", "JWT role or subject not accepted");
        }
        caller.anonymous = false;
        caller.user_id = claims.sub;
        return caller;
    }

    // ---- auth ------------------------------------------------------------------------

    static JsonValue auth_body(const httplib::Request& req) {
        auto doc = parse_json(req.body);
        if (!doc || !doc->is_object()) {
            throw AuthError(400, "bad_json", "Could not parse request body as JSON");
        }
        return std::move(*doc);
    }

    // Missing members and non-string values both read as an empty string, so the callers'
    // emptiness checks catch them.
    static std::string text_member(const JsonValue& body, const char* key) {
        const JsonValue* v = body.find(key);
        return v && v->is_string() ? v->text : std::string();
    }

    std::optional<UserRecord> find_user_by_email(const std::string& email) {
        std::lock_guard lock(db_mutex);
        Statement st = db.prepare("SELECT id, email, password_hash, created_at FROM users WHERE email = ?");
        st.bind(1, email);
        if (!st.step()) return std::nullopt;
        return UserRecord{st.text(0), st.text(1), st.text(2), st.text(3)};
    }

    std::optional<UserRecord> find_user_by_id(const std::string& id) {
        // Takes no lock, unlike find_user_by_email, because its callers (current_user and the
        // refresh grant) already hold db_mutex. Locking again here would deadlock on the
        // non-recursive mutex.
        Statement st = db.prepare("SELECT id, email, password_hash, created_at FROM users WHERE id = ?");
        st.bind(1, id);
        if (!st.step()) return std::nullopt;
        return UserRecord{st.text(0), st.text(1), st.text(2), st.text(3)};
    }

    // Stores a new refresh token (hashed) and answers a session; the caller holds the lock.
    std::string issue_session(const UserRecord& user, const std::string& session_id) {
        // Only the SHA-256 hex of the refresh token is stored, so the plain token exists only in
        // this answer. It must run inside the caller's transaction so the token row and the answer
        // stay consistent.
        std::string refresh = base64url_encode(random_bytes(32));
        db.prepare("INSERT INTO refresh_tokens(token_hash, user_id, session_id, created_at) VALUES (?, ?, ?, ?)")
            .bind(1, sha256_hex(refresh))
            .bind(2, user.id)
            .bind(3, session_id)
            .bind(4, now_utc_text())
            .run();
        long long now = unix_now();
        // The access token expires access_token_seconds after issue; expires_at in the answer is
        // the same exp value.
        AccessClaims claims{user.id, "authenticated", user.email, session_id, now, now + config.access_token_seconds};
        return JsonObjectWriter()
            .str("access_token", sign_access_token(claims, jwt_secret))
            .str("token_type", "bearer")
            .integer("expires_in", config.access_token_seconds)
            .integer("expires_at", claims.exp)
            .str("refresh_token", refresh)
            .raw("user", user_json(user))
            .done();
    }

    void signup(const httplib::Request& req, httplib::Response& res) {
        JsonValue body = auth_body(req);
        // Addresses are trimmed and lower-cased before validation and storage, so lookups at
        // sign-in match regardless of case.
        std::string email = lower_ascii(trim_blank(text_member(body, "email")));
        std::string password = text_member(body, "password");
        if (!plausible_email(email)) throw AuthError(400, "validation_failed", "Unable to validate email address: invalid format");
        if (password.empty()) throw AuthError(400, "validation_failed", "Signup requires a valid password");
        if (password.size() < 6) throw AuthError(400, "weak_password", "Password should be at least 6 characters.");
        if (password.size() > 1024) throw AuthError(400, "validation_failed", "Password is too long.");
        // This first check runs without the lock so a duplicate fails before hashing. The password
        // is then hashed outside the lock, and the check is repeated inside the transaction, which
        // catches a concurrent signup of the same address.
        if (find_user_by_email(email)) throw AuthError(400, "user_already_exists", "User already registered");
        UserRecord user{random_uuid_v4(), email, hash_password(password), now_utc_text()};
        {
            std::lock_guard lock(db_mutex);
            Transaction tx(db);
            Statement exists = db.prepare("SELECT 1 FROM users WHERE email = ?");
            exists.bind(1, email);
            if (exists.step()) throw AuthError(400, "user_already_exists", "User already registered");
            db.prepare("INSERT INTO users(id, email, password_hash, created_at) VALUES (?, ?, ?, ?)")
                .bind(1, user.id)
                .bind(2, user.email)
                .bind(3, user.password_hash)
                .bind(4, user.created_at)
                .run();
            tx.commit();
        }
        // Like a project that asks for e-mail confirmation: the user, and no session.
        send_json(res, 200, user_json(user));
    }

    void token(const httplib::Request& req, httplib::Response& res) {
        // The grant type comes from the query string, while credentials come from the JSON body.
        // The body is parsed first, so a non-JSON body fails even for an unsupported grant.
        std::string grant = req.get_param_value("grant_type");
        JsonValue body = auth_body(req);
        if (grant == "password") {
            std::string email = lower_ascii(trim_blank(text_member(body, "email")));
            std::string password = text_member(body, "password");
            if (email.empty() || password.empty()) {
                throw AuthError(400, "validation_failed", "You must provide either an email or phone number and a password");
            }
            auto user = find_user_by_email(email);
            if (!user) {
                // Without a user, a password check is still spent, so an unknown address and a
                // wrong password answer with the same error and similar timing.
                burn_password_check(password);  // an unknown e-mail takes as long as a wrong password
                throw AuthError(400, "invalid_credentials", "Invalid login credentials");
            }
            if (!verify_password(password, user->password_hash)) {
                throw AuthError(400, "invalid_credentials", "Invalid login credentials");
            }
            // The lock is taken only after the password check, so slow verification does not block
            // other database work.
            std::lock_guard lock(db_mutex);
            Transaction tx(db);
            std::string session = issue_session(*user, random_uuid_v4());
            tx.commit();
            send_json(res, 200, session);
        } else if (grant == "refresh_token") {
            std::string refresh = trim_blank(text_member(body, "refresh_token"));
            if (refresh.empty()) throw AuthError(400, "validation_failed", "Refresh token is required");
            std::lock_guard lock(db_mutex);
            Transaction tx(db);
            Statement find = db.prepare("SELECT user_id, session_id, revoked_at FROM refresh_tokens WHERE token_hash = ?");
            find.bind(1, sha256_hex(refresh));
            if (!find.step()) throw AuthError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
            // Refresh tokens are single-use. A revoked one is refused, and a valid one is revoked
            // before a replacement is issued under the same session_id, all in one transaction.
            if (!find.is_null(2)) throw AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
            std::string user_id = find.text(0), session_id = find.text(1);
            db.prepare("UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ?")
                .bind(1, now_utc_text())
                .bind(2, sha256_hex(refresh))
                .run();
            auto user = find_user_by_id(user_id);
            if (!user) throw AuthError(400, "user_not_found", "User from refresh token not found");
            std::string session = issue_session(*user, session_id);
            tx.commit();
            send_json(res, 200, session);
        } else {
            throw AuthError(400, "unsupported_grant_type", "unsupported_grant_type");
        }
    }

    // Stricter than caller_of: the header is required, and neither the publishable key nor an
    // anon-role token is accepted. Errors use the auth format.
    AccessClaims bearer_claims(const httplib::Request& req) const {
        std::string value = req.get_header_value("Authorization");
        if (value.size() < 7 || lower_ascii(value.substr(0, 7)) != "bearer ") {
            throw AuthError(401, "no_authorization", "This endpoint requires a Bearer token");
        }
        AccessClaims claims;
        TokenCheck check = verify_access_token(trim_blank(value.substr(7)), jwt_secret, unix_now(), claims);
        if (check == TokenCheck::Expired) throw AuthError(401, "bad_jwt", "invalid JWT: token is expired");
        if (check != TokenCheck::Valid || claims.role != "authenticated") throw AuthError(401, "bad_jwt", "invalid JWT");
        return claims;
    }

    void current_user(const httplib::Request& req, httplib::Response& res) {
        AccessClaims claims = bearer_claims(req);
        std::lock_guard lock(db_mutex);
        auto user = find_user_by_id(claims.sub);
        // A token whose subject no longer exists is answered with 403, not 401.
        if (!user) throw AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
        send_json(res, 200, user_json(*user));
    }

    void logout(const httplib::Request& req, httplib::Response& res) {
        AccessClaims claims = bearer_claims(req);
        std::lock_guard lock(db_mutex);
        // Revokes every still-active refresh token of the token's session, so no further refresh
        // works for it. Access tokens are checked only by signature and expiry, so already issued
        // ones stay usable until exp.
        db.prepare("UPDATE refresh_tokens SET revoked_at = ? WHERE session_id = ? AND revoked_at IS NULL")
            .bind(1, now_utc_text())
            .bind(2, claims.session_id)
            .run();
        // 204 with no body.
        res.status = 204;
    }

    // ---- rest ------------------------------------------------------------------------

    static Prefer prefer_of(const httplib::Request& req) {
        // Every Prefer header is collected, so options split across several headers are all passed
        // to parse_prefer.
        std::vector<std::string> values;
        std::size_t n = req.get_header_value_count("Prefer");
        for (std::size_t i = 0; i < n; ++i) values.push_back(req.get_header_value("Prefer", i));
        return parse_prefer(values);
    }

    static const Table& table_of(const std::string& name) {
        const Table* table = find_table(name);
        if (!table) {
            throw ApiError(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache");
        }
        return *table;
    }

    static void send_rest(httplib::Response& res, const RestResponse& out) {
        // Content-Range and the body are set only when present, so a 204 or a HEAD answer has
        // neither.
        res.status = out.status;
        if (!out.content_range.empty()) res.set_header("Content-Range", out.content_range);
        if (!out.body.empty()) res.set_content(out.body, kJson);
    }

    // Accept: application/vnd.pgrst.object+json (supabase-js's single() and maybeSingle()):
    // the one row as an object; no row or several is 406, as PostgREST answers.
    static void send_rest(const httplib::Request& req, httplib::Response& res, RestResponse out) {
        static constexpr const char* kObject = "application/vnd.pgrst.object+json";
        // Without the object Accept type, or with an empty body (for example a write answered
        // without representation), the answer passes through unchanged.
        if (req.get_header_value("Accept").find(kObject) == std::string::npos || out.body.empty()) {
            send_rest(res, out);
            return;
        }
        const auto rows = parse_json(out.body);
        const std::size_t n = rows && rows->is_array() ? rows->items.size() : 0;
        // Example: a body of [{"id":1}] becomes {"id":1}; [] or two rows give 406 with "The result
        // contains 0 rows" (or 2). An unparsable body also counts as 0.
        if (n != 1) {
            throw ApiError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                           "The result contains " + std::to_string(n) + " rows");
        }
        out.body = json_dump(rows->items[0]);
        send_rest(res, out);
        // Set after send_rest so it replaces the plain JSON content type set by set_content.
        res.set_header("Content-Type", std::string(kObject) + "; charset=utf-8");
    }

    void rest(const httplib::Request& req, httplib::Response& res) { rest_on(req, res, req.matches[1]); }

    void rest_on(const httplib::Request& req, httplib::Response& res, const std::string& table_name) {
        // The table is resolved before the caller, so an unknown table answers 404 even when the
        // token would be rejected.
        const Table& table = table_of(table_name);
        Caller caller = caller_of(req);
        Prefer prefer = prefer_of(req);
        std::string query = query_of(req);
        std::optional<RowRange> range;
        if (req.has_header("Range")) {
            // A Range header is honored only with no Range-Unit or with "items"; any other unit
            // ignores it.
            const std::string unit = req.get_header_value("Range-Unit");
            if (unit.empty() || unit == "items") range = parse_range_header(req.get_header_value("Range"));
        }
        // The lock is held through the whole engine call, so reads and writes never interleave on
        // the connection. HEAD shares the read path.
        std::lock_guard lock(db_mutex);
        RestEngine engine(db, config.max_rows);
        if (req.method == "GET" || req.method == "HEAD") send_rest(req, res, engine.read(table, query, caller, prefer, range));
        else if (req.method == "POST") send_rest(req, res, engine.insert(table, query, req.body, prefer, caller));
        else if (req.method == "PATCH") send_rest(req, res, engine.update(table, query, req.body, prefer, caller));
        else if (req.method == "DELETE") send_rest(req, res, engine.remove(table, query, prefer, caller));
        else throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
    }

    void rpc(const httplib::Request& req, httplib::Response& res) {
        Caller caller = caller_of(req);
        const std::string name = req.matches[1];
        std::lock_guard lock(db_mutex);
        // Unlike table reads, RPC calls get no max_rows limit and no single-object Accept
        // handling.
        RestEngine engine(db);
        send_rest(res, engine.call(name, req.body, caller));
    }

    void routes() {
        server.set_payload_max_length(config.max_body_bytes);
        // Small JSON answers must not wait for delayed acknowledgements.
        server.set_tcp_nodelay(true);
        int threads = config.threads;
        // Each server task queue is a pool of config.threads workers, all contending for db_mutex.
        server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                              httplib::Response& res) {
            // A body already present means a handler answered, so its error is left as written.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            // cpp-httplib takes every Range header for a byte range and answers 416 before
            // routing; PostgREST's row ranges ("Range: 0-9") of a table read are served here.
            const std::string name = rest_table_name(req.path);
            // Only a GET on a plain table path is rerouted, since rpc paths yield an empty name.
            // Example: GET /rest/v1/items with "Range: 0-9" arrives here as 416; the status is
            // reset to 200 and the read runs through guarded, which applies the usual rate limit
            // and apikey checks.
            if (res.status == 416 && req.method == "GET" && req.has_header("Range") && !name.empty()) {
                res.status = 200;
                guarded([this, name](const httplib::Request& q, httplib::Response& r) { rest_on(q, r, name); },
                        false)(req, res);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (res.status == 413) {
                send_json(res, 413, ApiError(413, "PGRST413", "Payload Too Large",
                                             "The request body is larger than " + std::to_string(config.max_body_bytes) +
                                                 " bytes.")
                                        .body());
            } else if (res.status == 404) {
                send_json(res, 404, JsonObjectWriter().str("message", "no Route matched with those values").done());
            } else if (res.status >= 400 && res.status != 401 && res.status != 403) {
                send_json(res, res.status, ApiError(res.status, "PGRST000", "request could not be handled").body());
            } else {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (config.log_requests) std::cerr << req.method << " " << req.target << " -> " << res.status << "\n";
            return httplib::Server::HandlerResponse::Handled;
        }));
        // A last resort for exceptions that escape guarded, answering a generic REST-style 500.
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            send_json(res, 500, ApiError(500, "XX000", "internal error").body());
        });

        // Wraps an Impl member handler with auth-style errors, so auth endpoints answer in the
        // auth error format.
        auto bind_auth = [this](void (Impl::*fn)(const httplib::Request&, httplib::Response&)) {
            return guarded([this, fn](const httplib::Request& q, httplib::Response& r) { (this->*fn)(q, r); }, true);
        };
        server.Post("/auth/v1/signup", bind_auth(&Impl::signup));
        server.Post("/auth/v1/token", bind_auth(&Impl::token));
        server.Get("/auth/v1/user", bind_auth(&Impl::current_user));
        server.Post("/auth/v1/logout", bind_auth(&Impl::logout));
        // Health still needs a valid apikey but is exempt from the rate limit (see
        // check_rate_limit).
        server.Get("/auth/v1/health", guarded([](const httplib::Request&, httplib::Response& res) {
            send_json(res, 200, R"({"name":"nimbra-cloud-dev","description":"local stand-in of the cloud service"})");
        }, true));

        auto rest_handler = guarded([this](const httplib::Request& q, httplib::Response& r) { rest(q, r); }, false);
        auto rpc_handler = guarded([this](const httplib::Request& q, httplib::Response& r) { rpc(q, r); }, false);
        auto rpc_get = guarded([](const httplib::Request&, httplib::Response&) {
            throw ApiError(405, "PGRST101", "Only POST is accepted for this function");
        }, false);
        // The rpc pattern takes only names without '/', so "/rest/v1/rpc/f" cannot match the table
        // pattern, and a table named rpc stays reachable.
        const std::string rpc_path = R"(/rest/v1/rpc/([A-Za-z0-9_]+))";
        const std::string table_path = R"(/rest/v1/([A-Za-z0-9_]+))";
        server.Post(rpc_path, rpc_handler);
        server.Get(rpc_path, rpc_get);
        server.Get(table_path, rest_handler);
        server.Post(table_path, rest_handler);
        server.Patch(table_path, rest_handler);
        server.Delete(table_path, rest_handler);
        // PUT on a table is answered by an explicit 405 in the REST format rather than the error
        // handler's 404.
        server.Put(table_path, guarded([](const httplib::Request& req, httplib::Response&) {
            throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
        }, false));
    }
};

CloudService::CloudService(ServiceConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
CloudService::~CloudService() = default;

int CloudService::bind() {
    // Port 0 lets the system choose: bind_to_any_port returns the chosen port or a negative value.
    // A fixed port returns itself on success or -1.
    if (impl_->config.port == 0) return impl_->server.bind_to_any_port(impl_->config.host);
    return impl_->server.bind_to_port(impl_->config.host, impl_->config.port) ? impl_->config.port : -1;
}

// Blocks serving requests until stop() is called and requires a successful bind() first.
bool CloudService::run() { return impl_->server.listen_after_bind(); }
void CloudService::stop() { impl_->server.stop(); }

}  // namespace nimbra::devserver
