// The loopback services the seam cases talk to, on the Linux host: two stand-ins (one
// allowing a single request a minute), a port that accepts and never answers, and one where
// nothing listens, and a small server answering gzip-coded bodies. Used by the native run
// and by the run under wine.
#pragma once

#include <memory>
#include <thread>

#include <httplib.h>

#include "tests/seams/seam_cases.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra::seams {

class HostTargets {
public:
    HostTargets();
    ~HostTargets();
    HostTargets(const HostTargets&) = delete;
    HostTargets& operator=(const HostTargets&) = delete;
    const HttpTargets& targets() const { return targets_; }

private:
    std::unique_ptr<test::CloudDevServer> cloud_;
    std::unique_ptr<test::CloudDevServer> limited_;
    int stalled_fd_ = -1;
    httplib::Server gzip_server_;
    std::thread gzip_thread_;
    HttpTargets targets_;
};

}  // namespace nimbra::seams
