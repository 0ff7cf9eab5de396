// nimbra-cloud-dev: the local stand-in of the hosted cloud service.
//   serve [--host H] [--port P] [--data DIR] [--publishable-key K] [--log] [--tls-cert C --tls-key K]
//   publish --version V --file F [--chunks N] [--min-launcher V] [--mandatory] [--platform P]
//           [--channel C] [--notes TEXT] [--disabled] [--sign-key KEY.pem] [--data DIR] [--sql]
//   create-user --email E [--data DIR]    (password on standard input)
#include "common/build_settings.h"
#include "cloud/devserver/crypto.h"
#include "cloud/devserver/releases.h"
#include "cloud/devserver/schema.h"
#include "cloud/devserver/service.h"
#include "cloud/devserver/sqlite_db.h"
#include "cloud/devserver/values.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <pthread.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using nimbra::devserver::CloudService;
using nimbra::devserver::ServiceConfig;

// Shown on any argument error and for help; the defaults it lists for host, port and row cap are
// set by ServiceConfig rather than here.
const char* kUsage =
    "usage:\n"
    "  nimbra-cloud-dev serve [--host 127.0.0.1] [--port 54321] [--data DIR] [--publishable-key KEY] [--log]\n"
    "                         [--tls-cert CERT.pem --tls-key KEY.pem] [--max-rows N] [--rate-limit N]\n"
    "      --max-rows N    rows per read answer at most, as a hosted project (default 1000; 0: no cap)\n"
    "      --rate-limit N  requests per minute at most; beyond it 429 with Retry-After (default: none)\n"
    "  nimbra-cloud-dev publish --version V --file F [--chunks N] [--min-launcher V] [--mandatory]\n"
    "                           [--platform windows-x64] [--channel stable] [--notes TEXT] [--disabled]\n"
    "                           [--sign-key KEY.pem] [--data DIR] [--sql]\n"
    "  nimbra-cloud-dev create-user --email E [--data DIR]   (password read from standard input)\n"
    "environment: NIMBRA_CLOUD_DATA (data folder), NIMBRA_CLOUD_PUBLISHABLE_KEY, NIMBRA_CLOUD_JWT_SECRET\n";

// Parsed command line: values keyed by option name including the dashes, and flags that were
// present.
struct Args {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

// Options with a value and flags without one; anything else is an error.
bool parse_args(int argc, char** argv, int start, const std::vector<std::string>& with_value,
                const std::vector<std::string>& flags, Args& out) {
    // An option that takes a value but comes last has nothing to take, so it falls through to the
    // error branch; a repeated option keeps its last value.
    for (int i = start; i < argc; ++i) {
        std::string a = argv[i];
        if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
            out.flags[a] = true;
        } else if (std::find(with_value.begin(), with_value.end(), a) != with_value.end() && i + 1 < argc) {
            out.values[a] = argv[++i];
        } else {
            std::cerr << "nimbra-cloud-dev: unexpected argument '" << a << "'\n" << kUsage;
            return false;
        }
    }
    return true;
}

// An empty environment variable counts as unset, so the fallback applies.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// --data wins over NIMBRA_CLOUD_DATA, which wins over the relative folder "nimbra-cloud-data" in
// the working directory.
std::filesystem::path data_dir(const Args& args) {
    auto it = args.values.find("--data");
    return it != args.values.end() ? std::filesystem::path(it->second)
                                   : std::filesystem::path(env_or("NIMBRA_CLOUD_DATA", "nimbra-cloud-data"));
}

bool parse_int(const std::string& s, int& out) {
    try {
        std::size_t used = 0;
        // stoi throws on text with no leading number or on overflow, and used == size rejects
        // trailing text, so "80x" fails while " 80" passes because stoi skips leading blanks.
        out = std::stoi(s, &used);
        return used == s.size();
    } catch (...) {
        return false;
    }
}

int serve(const Args& args) {
    ServiceConfig config;
    config.data_dir = data_dir(args);
    if (auto it = args.values.find("--host"); it != args.values.end()) config.host = it->second;
    if (auto it = args.values.find("--port"); it != args.values.end()) {
        // Port 0 passes this check, and the port actually printed below is the one bind returns.
        if (!parse_int(it->second, config.port) || config.port < 0 || config.port > 65535) {
            std::cerr << "nimbra-cloud-dev: invalid port '" << it->second << "'\n";
            return 2;
        }
    }
    // The publishable key comes from the build settings unless the environment or
    // --publishable-key overrides it, with the option applied last; an empty result stops the
    // server.
    config.publishable_key = env_or("NIMBRA_CLOUD_PUBLISHABLE_KEY", nimbra::build::kSupabasePublishableKey);
    if (auto it = args.values.find("--publishable-key"); it != args.values.end()) config.publishable_key = it->second;
    if (config.publishable_key.empty()) {
        std::cerr << "nimbra-cloud-dev: the publishable key is empty\n";
        return 2;
    }
    // The JWT secret is read only from the environment, never from the command line, and may be
    // empty here.
    config.jwt_secret = env_or("NIMBRA_CLOUD_JWT_SECRET", "");
    config.log_requests = args.flags.count("--log") > 0;
    if (auto it = args.values.find("--tls-cert"); it != args.values.end()) config.tls_cert = it->second;
    if (auto it = args.values.find("--tls-key"); it != args.values.end()) config.tls_key = it->second;
    if (auto it = args.values.find("--max-rows"); it != args.values.end()) {
        int value = 0;
        if (!parse_int(it->second, value) || value < 0) {
            std::cerr << "nimbra-cloud-dev: invalid --max-rows value '" << it->second << "'\n";
            return 2;
        }
        config.max_rows = value;
    }
    if (auto it = args.values.find("--rate-limit"); it != args.values.end()) {
        if (!parse_int(it->second, config.rate_limit_per_minute) || config.rate_limit_per_minute < 0) {
            std::cerr << "nimbra-cloud-dev: invalid --rate-limit value '" << it->second << "'\n";
            return 2;
        }
    }
    // Any host other than these three loopback spellings triggers the warning; it does not stop
    // the server.
    if (config.host != "127.0.0.1" && config.host != "localhost" && config.host != "::1") {
        std::cerr << "nimbra-cloud-dev: warning: listening on " << config.host
                  << " without TLS; use a loopback address unless this is a closed test network\n";
    }

    // Signals go to one thread that stops the server cleanly.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocking SIGINT and SIGTERM before the service or any thread exists means every later thread
    // inherits the mask, so these signals reach only the waiter through sigwait.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(077);

    // Constructor failures, such as a data folder or database that cannot be opened, are reported
    // as exit status 1 rather than escaping main.
    std::unique_ptr<CloudService> service;
    try {
        service = std::make_unique<CloudService>(config);
    } catch (const std::exception& e) {
        std::cerr << "nimbra-cloud-dev: " << e.what() << "\n";
        return 1;
    }
    // A result of zero or below means the listening socket could not be set up.
    int port = service->bind();
    if (port <= 0) {
        std::cerr << "nimbra-cloud-dev: cannot listen on " << config.host << ":" << config.port << "\n";
        return 1;
    }
    // The waiter captures the signal set by value; the service pointer outlives it because serve
    // joins the thread before returning.
    std::thread waiter([&service, set] {
        int sig = 0;
        sigwait(&set, &sig);
        service->stop();
    });
    std::string shown_host = config.host.find(':') != std::string::npos ? "[" + config.host + "]" : config.host;
    const char* scheme = config.tls_cert.empty() ? "http" : "https";
    std::cout << "nimbra-cloud-dev listening on " << scheme << "://" << shown_host << ":" << port << std::endl;
    bool ok = service->run();
    // Wake the waiter when the server ended on its own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // The SIGTERM sent just before is blocked in every thread, so the waiter's sigwait takes it
    // and calls stop on a service that has already finished; the join then cannot hang.
    waiter.join();
    return ok ? 0 : 1;
}

int publish(const Args& args) {
    nimbra::devserver::ReleaseInput in;
    auto get = [&](const char* key) {
        auto it = args.values.find(key);
        return it == args.values.end() ? std::string() : it->second;
    };
    in.version = get("--version");
    std::string file = get("--file");
    if (in.version.empty() || file.empty()) {
        std::cerr << "nimbra-cloud-dev: publish needs --version and --file\n" << kUsage;
        return 2;
    }
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        std::cerr << "nimbra-cloud-dev: cannot read " << file << "\n";
        return 1;
    }
    std::ostringstream content;
    content << f.rdbuf();
    in.content = content.str();
    // A missing --chunks leaves the ReleaseInput default; a present one must be a whole
    // non-negative integer.
    if (!get("--chunks").empty() && (!parse_int(get("--chunks"), in.chunks) || in.chunks < 0)) {
        std::cerr << "nimbra-cloud-dev: invalid --chunks value\n";
        return 2;
    }
    in.min_launcher = get("--min-launcher");
    in.mandatory = args.flags.count("--mandatory") > 0;
    // Releases are enabled unless --disabled is given.
    in.enabled = args.flags.count("--disabled") == 0;
    if (!get("--platform").empty()) in.platform = get("--platform");
    if (!get("--channel").empty()) in.channel = get("--channel");
    in.notes = get("--notes");
    // The signing key file is read whole as PEM text; a failed open or an empty read both stop the
    // command.
    if (const std::string key = get("--sign-key"); !key.empty()) {
        std::ifstream k(key, std::ios::binary);
        std::ostringstream pem;
        if (!k || !(pem << k.rdbuf())) {
            std::cerr << "nimbra-cloud-dev: cannot read the signing key " << key << "\n";
            return 1;
        }
        in.sign_key_pem = pem.str();
    }
    try {
        // With --sql the release is rendered as SQL on standard output and no data folder or
        // database is touched; errors there are still caught below.
        if (args.flags.count("--sql")) {
            std::cout << nimbra::devserver::release_sql(in);
            return 0;
        }
        nimbra::devserver::prepare_data_dir(data_dir(args));
        nimbra::devserver::Database db(nimbra::devserver::database_path(data_dir(args)));
        long long id = nimbra::devserver::publish_release(db, in);
        std::cout << id << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "nimbra-cloud-dev: " << e.what() << "\n";
        return 1;
    }
}

int create_user(const Args& args) {
    auto it = args.values.find("--email");
    if (it == args.values.end()) {
        std::cerr << "nimbra-cloud-dev: create-user needs --email\n" << kUsage;
        return 2;
    }
    std::string email = it->second;
    // Only ASCII letters are lowercased, so the uniqueness check below compares addresses in that
    // form.
    for (char& c : email) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!nimbra::devserver::plausible_email(email)) {
        std::cerr << "nimbra-cloud-dev: invalid e-mail address\n";
        return 2;
    }
    std::string password;
    // Only the first line of standard input is read as the password; a trailing carriage return
    // from Windows-style input is dropped next.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // The length is counted in bytes, so six multi-byte characters also pass.
    if (password.size() < 6) {
        std::cerr << "nimbra-cloud-dev: the password needs at least 6 characters (read from standard input)\n";
        return 2;
    }
    try {
        ::umask(077);
        nimbra::devserver::prepare_data_dir(data_dir(args));
        nimbra::devserver::Database db(nimbra::devserver::database_path(data_dir(args)));
        std::string id = nimbra::devserver::random_uuid_v4();
        std::string hash = nimbra::devserver::hash_password(password);
        // The existence check and the insert share one transaction, so a returning user is found
        // before any row is written; that path returns before commit.
        nimbra::devserver::Transaction tx(db);
        nimbra::devserver::Statement exists = db.prepare("SELECT 1 FROM users WHERE email = ?");
        exists.bind(1, email);
        if (exists.step()) {
            std::cerr << "nimbra-cloud-dev: " << email << " is already registered\n";
            return 1;
        }
        db.prepare("INSERT INTO users(id, email, password_hash, created_at) VALUES (?, ?, ?, ?)")
            .bind_all({id, email, hash, nimbra::devserver::now_utc_text()})
            .run();
        tx.commit();
        std::cout << id << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "nimbra-cloud-dev: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    std::string command = argv[1];
    Args args;
    // Each command accepts its own option and flag lists; an option from another command is
    // rejected by parse_args.
    if (command == "serve") {
        if (!parse_args(argc, argv, 2, {"--host", "--port", "--data", "--publishable-key", "--tls-cert", "--tls-key",
                                           "--max-rows", "--rate-limit"},
                        {"--log"}, args)) return 2;
        return serve(args);
    }
    if (command == "publish") {
        if (!parse_args(argc, argv, 2,
                        {"--version", "--file", "--chunks", "--min-launcher", "--platform", "--channel", "--notes", "--data",
                         "--sign-key"},
                        {"--mandatory", "--disabled", "--sql"}, args)) {
            return 2;
        }
        return publish(args);
    }
    if (command == "create-user") {
        if (!parse_args(argc, argv, 2, {"--email", "--data"}, {}, args)) return 2;
        return create_user(args);
    }
    // Help goes to standard output with status 0, while usage after an error goes to standard
    // error with status 2.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    std::cerr << "nimbra-cloud-dev: unknown command '" << command << "'\n" << kUsage;
    return 2;
}
