/*
 * Runs the nimbra-cloud-dev program as a child process for tests. The constructor makes a
 * temporary root holding the data folder, the log and, for HTTPS, a self-signed certificate, then
 * launches the service. launch forks and execs it, reads the log until the "listening on" line
 * gives the port, and confirms that with a health request. request sends HTTP(S) calls to that
 * port, while run_tool and publish_release run the same program as one-shot commands on the same
 * data folder. stop, start and the destructor share pid_ and port_, so a restart reuses the port
 * found at first launch.
 */
#include "tests/support/cloud_dev_server.h"

#include "common/build_settings.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef NIMBRA_CLOUD_DEV_EXECUTABLE
#error "NIMBRA_CLOUD_DEV_EXECUTABLE must name the built nimbra-cloud-dev program"
#endif

namespace nimbra::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated buffer rather than
// the string's own data.
fs::path make_temp_dir() {
    fs::path base = fs::temp_directory_path();
    std::string pattern = (base / "nimbra-cloud-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("CloudDevServer: cannot create a temporary folder");
    return fs::path(buf.data());
}

// Gives empty text when the file cannot be opened, which launch's polling relies on before the
// child has created its log.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs the program with arguments, optional standard input; returns exit status and output.
int run_program(const std::vector<std::string>& args, const std::string& input, std::string& output, const fs::path& work) {
    // Input is passed through a file and stdout and stderr go to one output file, both named from
    // the pid and a random number within the work folder.
    fs::path out_file = work / ("run-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".out");
    fs::path in_file = out_file;
    in_file += ".in";
    {
        std::ofstream in(in_file, std::ios::binary);
        in << input;
    }
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("CloudDevServer: fork failed");
    if (pid == 0) {
        int in_fd = ::open(in_file.c_str(), O_RDONLY);
        int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 127 reports that the redirect files could not be opened, the same code as a
        // failed execv.
        if (in_fd < 0 || out_fd < 0) ::_exit(127);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(out_fd, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is retried only when interrupted by a signal.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    output = read_file(out_file);
    std::error_code ec;
    fs::remove(out_file, ec);
    fs::remove(in_file, ec);
    // A child ended by a signal reports -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

fs::path CloudDevServer::executable() {
    // A non-empty NIMBRA_CLOUD_DEV overrides the path fixed at build time.
    if (const char* env = std::getenv("NIMBRA_CLOUD_DEV"); env && *env) return env;
    return NIMBRA_CLOUD_DEV_EXECUTABLE;
}

CloudDevServer::CloudDevServer() : CloudDevServer(Options{}) {}

CloudDevServer::CloudDevServer(Options options) : options_(std::move(options)) {
    publishable_key_ = options_.publishable_key.empty() ? std::string(build::kSupabasePublishableKey) : options_.publishable_key;
    root_dir_ = make_temp_dir();
    data_dir_ = root_dir_ / "data";
    log_path_ = root_dir_ / "service.log";
    // A throwing constructor runs no destructor, so the temporary root is removed here before the
    // exception passes on.
    try {
        if (options_.https) {
            cert_path_ = root_dir_ / "service-cert.pem";
            key_path_ = root_dir_ / "service-key.pem";
            write_self_signed_certificate(cert_path_, key_path_);
        }
        launch(options_.port);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(root_dir_, ec);
        throw;
    }
}

CloudDevServer::~CloudDevServer() {
    stop();
    std::error_code ec;
    fs::remove_all(root_dir_, ec);
}

void CloudDevServer::launch(int port) {
    std::vector<std::string> args = {executable().string(), "serve", "--host", host_, "--port", std::to_string(port),
                                     "--data", data_dir_.string(), "--publishable-key", publishable_key_};
    if (options_.https) args.insert(args.end(), {"--tls-cert", cert_path_.string(), "--tls-key", key_path_.string()});
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    // Each start gets a fresh log, so the "listening" line read below is this start's.
    std::error_code ec;
    fs::remove(log_path_, ec);
    // The parent pid is taken before fork so the child can tell whether its parent already died.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("CloudDevServer: fork failed");
    if (pid == 0) {
        // The service must not outlive a test process that dies without its destructor.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever arrive, so the
        // child quits instead of running on.
        if (::getppid() != parent) ::_exit(1);
        int fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input comes from /dev/null so the service never waits on the test's terminal.
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null_fd >= 0) ::dup2(null_fd, 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::string scheme = options_.https ? "https" : "http";
    const std::string marker = "listening on " + scheme + "://" + host_ + ":";
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already exited ends the wait at once, with its log in the error.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("CloudDevServer: nimbra-cloud-dev ended at start: " + read_file(log_path_));
        }
        std::string log = read_file(log_path_);
        std::size_t at = log.find(marker);
        std::size_t eol = at == std::string::npos ? std::string::npos : log.find('\n', at);
        // The wait continues until the newline arrives, so the port digits are complete. For
        // example, a line ending in ":5123" followed by a newline sets port_ to 5123.
        if (eol != std::string::npos) {
            port_ = std::stoi(log.substr(at + marker.size(), eol - at - marker.size()));
            base_url_ = scheme + "://" + host_ + ":" + std::to_string(port_);
            // The socket is listening once the line is out; one request confirms it answers.
            for (int i = 0; i < 100; ++i) {
                if (request("GET", "/auth/v1/health").status == 200) return;
                std::this_thread::sleep_for(50ms);
            }
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    stop();
    throw std::runtime_error("CloudDevServer: nimbra-cloud-dev did not come up: " + read_file(log_path_));
}

void CloudDevServer::stop() {
    // Does nothing when no child is running, since pid_ is -1 after a stop or a failed launch.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (true) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // Stops on a reaped child or on an error other than EINTR, for example a child already
        // reaped elsewhere.
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        // After 10 seconds without exiting, the child is killed and reaped with a blocking wait.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

void CloudDevServer::start() {
    // Does nothing if the service is already running. Otherwise it relaunches on port_ from the
    // first launch, with up to 21 attempts 100 ms apart, and retries only std::runtime_error.
    if (pid_ > 0) return;
    // The port was free a moment ago; another process may take it in between, so retry briefly.
    for (int attempt = 0;; ++attempt) {
        try {
            launch(port_);
            return;
        } catch (const std::runtime_error&) {
            if (attempt >= 20) throw;
            std::this_thread::sleep_for(100ms);
        }
    }
}

std::string CloudDevServer::jwt_secret() const {
    // Trailing CR and LF are stripped so the secret can be used as is.
    std::string s = read_file(data_dir_ / "jwt-secret");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

HttpResult CloudDevServer::request(const std::string& method, const std::string& path, const std::string& body,
                                   const std::string& bearer, const std::map<std::string, std::string>& headers) const {
    HttpResult result;
    // A new client is made per call. With HTTPS, the generated certificate is the only CA trusted.
    httplib::Client client(base_url_);
    if (options_.https) {
        client.set_ca_cert_path(cert_path_.string());
        client.enable_server_certificate_verification(true);
    }
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    client.set_write_timeout(30, 0);
    httplib::Headers h;
    for (const auto& [k, v] : headers) h.emplace(k, v);  // header names compare without case here
    // apikey, Accept and a JSON Content-Type are added only when the caller gave none, and
    // Content-Type only when there is a body.
    if (!h.count("apikey")) h.emplace("apikey", publishable_key_);
    if (!h.count("Accept")) h.emplace("Accept", "application/json");
    if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(h);
    if (!body.empty()) {
        req.body = body;
        if (!req.headers.count("Content-Type")) req.headers.emplace("Content-Type", "application/json");
    }
    auto res = client.send(req);
    // On a transport failure the status keeps its default and error holds the library's text.
    if (!res) {
        result.error = httplib::to_string(res.error());
        return result;
    }
    result.status = res->status;
    result.body = res->body;
    for (const auto& [k, v] : res->headers) {
        std::string key = k;
        // Response header names are lowercased, so callers look them up by their lowercase names.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.headers[key] = v;
    }
    return result;
}

void CloudDevServer::write_self_signed_certificate(const fs::path& cert, const fs::path& key) {
    // A P-256 key and a version-3 certificate (the value 2) whose subject is also its issuer,
    // valid from an hour ago for 7 days. CA:TRUE lets it serve as its own trust anchor in
    // request().
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    bool ok = pkey && x509;
    if (ok) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), static_cast<long>(std::random_device{}() & 0x7fffffff));
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 7L * 24 * 3600);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                         std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            // ok short-circuits, so once a step fails the later steps are skipped. The extension
            // is freed on each pass either way.
            ok = ok && ext && X509_add_ext(x509, ext, -1) == 1;
            X509_EXTENSION_free(ext);
        }
        ok = ok && X509_sign(x509, pkey, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* c = std::fopen(cert.c_str(), "wb");
        FILE* k = std::fopen(key.c_str(), "wb");
        ok = c && k && PEM_write_X509(c, x509) == 1 &&
             PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (c) std::fclose(c);
        if (k) std::fclose(k);
    }
    // The key and certificate are freed on every path before any error is thrown.
    X509_free(x509);
    EVP_PKEY_free(pkey);
    if (!ok) throw std::runtime_error("CloudDevServer: cannot create a test certificate");
}

int CloudDevServer::run_tool(const std::vector<std::string>& args, const std::string& input, std::string& output) const {
    std::vector<std::string> full = {executable().string()};
    full.insert(full.end(), args.begin(), args.end());
    // --data always comes after the caller's arguments.
    full.insert(full.end(), {"--data", data_dir_.string()});
    return run_program(full, input, output, root_dir_);
}

long long CloudDevServer::publish_release(const ReleaseOptions& release) {
    fs::path payload = root_dir_ / ("payload-" + std::to_string(std::rand()) + ".py");
    {
        std::ofstream out(payload, std::ios::binary);
        out << release.content;
    }
    std::vector<std::string> args = {executable().string(), "publish", "--data", data_dir_.string(), "--version",
                                     release.version, "--file", payload.string(), "--chunks", std::to_string(release.chunks),
                                     "--platform", release.platform, "--channel", release.channel};
    // Optional flags are added only when set, so the program's own defaults apply otherwise.
    if (!release.min_launcher.empty()) args.insert(args.end(), {"--min-launcher", release.min_launcher});
    if (!release.notes.empty()) args.insert(args.end(), {"--notes", release.notes});
    if (release.mandatory) args.push_back("--mandatory");
    if (release.disabled) args.push_back("--disabled");
    if (!release.sign_key.empty()) args.insert(args.end(), {"--sign-key", release.sign_key});
    std::string output;
    int code = run_program(args, "", output, root_dir_);
    std::error_code ec;
    fs::remove(payload, ec);
    if (code != 0) throw std::runtime_error("CloudDevServer: publish failed: " + output);
    // The program's output must begin with the number returned; otherwise std::stoll throws.
    return std::stoll(output);
}

}  // namespace nimbra::test
