// nimbra-launcher: updates, writes and starts the application, then ends with status 0.
#include <cstdlib>

#include "launcher/launcher.h"

// The carried application and logo, linked in by the generated carried-files source.
extern "C" {
extern const unsigned char nimbra_carried_app_begin[];
extern const unsigned char nimbra_carried_app_end[];
extern const unsigned char nimbra_carried_logo_begin[];
extern const unsigned char nimbra_carried_logo_end[];
// The release public keys fixed when this executable was built, ending with a null.
extern const char* const nimbra_release_public_keys[];
}

namespace {

std::optional<std::string_view> carried(const unsigned char* begin, const unsigned char* end) {
    if (end <= begin) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

int main() {
    using namespace nimbra::launcher;
    try {
        SystemPlatform platform;
        Settings settings = buildSettings();
        for (const char* const* key = nimbra_release_public_keys; *key; ++key) settings.releasePublicKeys.emplace_back(*key);
#ifdef NIMBRA_LAUNCHER_TEST_BUILD
        // Only the test build can be pointed at a loopback service on a free port.
        if (const char* url = std::getenv("NIMBRA_LAUNCHER_TEST_BASE_URL"); url && *url) settings.baseUrl = url;
#endif
        Launcher launcher(std::move(settings), platform, SystemPlatform::processEnvironment());
        launcher.run({carried(nimbra_carried_app_begin, nimbra_carried_app_end),
                      carried(nimbra_carried_logo_begin, nimbra_carried_logo_end)});
    } catch (...) {
        // Nothing may turn into a non-zero status or a crash dialog.
    }
    return 0;
}
