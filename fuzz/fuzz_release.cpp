// The release service's answer as the launcher reads it: JSON rows, the base64 payload, the
// gzip stream and the installation into a temporary folder. Input byte 0 chooses between the
// answer as sent (any digest) and a payload installed under the digest it really has, so the
// writing of the file and of the state is reached too.
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "fuzz/fuzz_support.h"
#include "launcher/codec.h"
#include "launcher/launcher.h"
#include "launcher/records.h"

using namespace nimbra;
using namespace nimbra::launcher;

namespace {

class QuietPlatform : public SystemPlatform {
public:
    Result<HttpResponse> httpGet(const HttpRequest&) override { return Result<HttpResponse>::failure("offline"); }
    void messageBox(const std::string&, const std::string&, unsigned) override {}
};

Launcher& launcher_in_work_folder() {
    static QuietPlatform platform;
    static Launcher launcher = [] {
        Environment env(false);
        env.setLast("XDG_DATA_HOME", fuzz::work_folder().string());
        env.setLast("HOME", fuzz::work_folder().string());
        Settings settings;
        settings.baseUrl = "http://127.0.0.1:9";
        settings.platform = "linux-x64";
        return Launcher(settings, platform, env);
    }();
    return launcher;
}

void check_installed(const Result<std::string>& installed) {
    if (!installed.ok()) return;
    const std::string& path = installed.value();
    const auto folder = std::filesystem::path(launcher_in_work_folder().updatesDir());
    if (std::filesystem::path(path).parent_path() != folder) fuzz::finding("installed outside the updates folder", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::as_text(data + 1, size - 1);
    Launcher& launcher = launcher_in_work_folder();
    if (data[0] % 2 == 0) {
        auto releases = decodeReleases(rest);
        if (!releases.ok()) return 0;
        for (const ReleaseInfo& release : releases.value()) check_installed(launcher.installPayload(release, ""));
        (void)decodeChunks(rest);
        (void)decodeUpdateState(rest);
        return 0;
    }
    // "<version>\n<gzip bytes>": installed under the digest of what the stream holds.
    const std::size_t cut = rest.find('\n');
    if (cut == std::string_view::npos) return 0;
    ReleaseInfo release;
    release.version = std::string(rest.substr(0, cut));
    // Versions come out of a JSON answer, so they are valid UTF-8.
    try {
        (void)nlohmann::json(release.version).dump();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    const std::string_view compressed = rest.substr(cut + 1);
    auto content = gunzipLimited(compressed, kPayloadLimit);
    if (!content.ok()) return 0;
    release.payloadSha256 = sha256Hex(content.value());
    release.payloadGzipB64 = base64_encode(compressed);
    check_installed(launcher.installPayload(release, ""));
    const UpdateState state = decodeUpdateState(encodeUpdateState(UpdateState{release.version, "x", "y"}));
    if (state.version != release.version) fuzz::finding("update state does not read back", release.version);
    return 0;
}
