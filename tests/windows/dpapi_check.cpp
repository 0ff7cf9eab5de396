// Run under wine by the tests: the application's data folder (from LOCALAPPDATA, which may
// hold non-ASCII characters) and a token protected with DPAPI, written to config.json there,
// read back and unprotected. Prints what it did; exit status 0 when the round trip holds.
// "--protect TEXT" prints TEXT protected for this Windows user, as config.json stores it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/core/app_paths.h"
#include "app/core/file_io.h"
#include "app/core/protected_token.h"

int wmain(int argc, wchar_t** argv) {
    using namespace nimbra;
    try {
        if (argc == 3 && std::wstring(argv[1]) == L"--protect") {
            std::string text(WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr), '\0');
            WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
            text.pop_back();  // the terminating null
            std::printf("%s\n", TokenProtector::for_current_user().protect(text).c_str());
            return 0;
        }
        const AppPaths paths = prepare_app_paths(Environment::process());
        const std::string token = "refresh-token-Çé-" + std::to_string(GetCurrentProcessId());
        const TokenProtector protector = TokenProtector::for_current_user();
        const std::string stored = protector.protect(token);
        std::filesystem::path temp = paths.CONFIG_PATH;
        temp += ".tmp";  // appended as a path: never through the ANSI code page
        write_file_atomically(paths.CONFIG_PATH, temp, "{\"refresh_token\":\"" + stored + "\"}");
        const auto text = read_file_bytes(paths.CONFIG_PATH);
        const std::size_t start = text ? text->find(std::string(kDpapiMark)) : std::string::npos;
        const std::string back = start == std::string::npos ? std::string() : text->substr(start, stored.size());
        const auto plain = protector.unprotect(back);
        std::printf("data_dir=%s\n", path_to_utf8(paths.BASE_DIR).c_str());
        std::printf("stored_mark=%s\n", stored.substr(0, kDpapiMark.size()).c_str());
        std::printf("plain_in_file=%s\n", text && text->find(token) != std::string::npos ? "yes" : "no");
        std::printf("round_trip=%s\n", plain && *plain == token ? "yes" : "no");
        std::printf("altered_refused=%s\n", protector.unprotect(std::string(kDpapiMark) + "AAAA") ? "no" : "yes");
        return plain && *plain == token ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("error=%s\n", e.what());
        return 1;
    }
}
