/*
 * Starts the network endpoints that seam tests run against and gathers their addresses in
 * targets_. There are two cloud dev servers, one started with "--rate-limit 1", plus a user
 * created on the first. A loopback socket listens but never accepts, and another port was opened
 * and closed at once. An httplib server answers /gzip on its own thread. The destructor stops that
 * server, joins its thread and closes the stalled socket.
 */
#include "tests/seams/host_targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/launcher/support.h"

namespace nimbra::seams {
namespace {

// A listening loopback socket and its port; the kernel completes connections that nobody accepts.
int listen_on_free_port(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // The zeroed address has port 0, so bind takes any free port, and getsockname reads back which
    // one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    // The port comes back in network byte order.
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

HostTargets::HostTargets() {
    cloud_ = std::make_unique<test::CloudDevServer>();
    test::CloudDevServer::Options limited;
    limited.extra_args = {"--rate-limit", "1"};
    limited_ = std::make_unique<test::CloudDevServer>(limited);
    const test::CloudUser user = cloud_->create_user();
    int stalled_port = 0;
    stalled_fd_ = listen_on_free_port(stalled_port);
    int closed_port = 0;
    ::close(listen_on_free_port(closed_port));
    targets_.base_url = cloud_->base_url();
    targets_.key = cloud_->publishable_key();
    targets_.user_id = user.id;
    targets_.access_token = user.access_token;
    targets_.limited_url = limited_->base_url();
    targets_.stalled_url = "http://127.0.0.1:" + std::to_string(stalled_port);
    targets_.closed_url = "http://127.0.0.1:" + std::to_string(closed_port);

    // kGzipBodySize bytes of text, sent gzip-coded whatever the client asked.
    const std::string coded = launcher::test::gzip(std::string(kGzipBodySize, 'x'));
    // The lambda captures the compressed body by value, so it outlives this constructor.
    gzip_server_.Get("/gzip", [coded](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(coded, "application/octet-stream");  // a type httplib never codes again
    });
    const int gzip_port = gzip_server_.bind_to_any_port("127.0.0.1");
    // A port of zero or less means the bind failed.
    if (gzip_port <= 0) throw std::runtime_error("gzip server");
    // Bound and listening already: connections wait in the queue until the loop accepts them.
    gzip_thread_ = std::thread([this] { gzip_server_.listen_after_bind(); });
    targets_.gzip_url = "http://127.0.0.1:" + std::to_string(gzip_port) + "/gzip";
}

HostTargets::~HostTargets() {
    // Stopping first makes listen_after_bind return, so the join cannot wait forever.
    gzip_server_.stop();
    if (gzip_thread_.joinable()) gzip_thread_.join();
    // A negative descriptor means no stalled socket is open.
    if (stalled_fd_ >= 0) ::close(stalled_fd_);
}

}  // namespace nimbra::seams
