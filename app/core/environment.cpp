/*
 * Builds the two Environment lookups: one reads the running process's variables, the other answers
 * from a fixed map held inside the lookup. Both return nullopt for an unset name and keep an empty
 * value as an empty string.
 */
#include "app/core/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace nimbra {

Environment Environment::process() {
    return Environment([](const std::string& name) -> std::optional<std::string> {
#ifdef _WIN32
        // The wide API: the narrow one would give the ANSI code page, not UTF-8.
        std::wstring wname(name.begin(), name.end());
        const wchar_t* value = _wgetenv(wname.c_str());
        if (value == nullptr) return std::nullopt;
        int wlen = static_cast<int>(wcslen(value));
        // An empty value returns early because WideCharToMultiByte fails when given a length of
        // zero instead of reporting zero bytes.
        if (wlen == 0) return std::string();
        // The first call, with no buffer, only measures the UTF-8 length; the second fills a
        // string of exactly that size. Passing wlen rather than -1 keeps the terminating null out
        // of the result.
        int len = WideCharToMultiByte(CP_UTF8, 0, value, wlen, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<size_t>(len), '\0');
        WideCharToMultiByte(CP_UTF8, 0, value, wlen, out.data(), len, nullptr, nullptr);
        return out;
#else
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
#endif
    });
}

Environment Environment::from(std::map<std::string, std::string> values) {
    // The map is moved into the lambda, so every copy of the returned Environment answers from its
    // own captured set.
    return Environment([values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    });
}

}  // namespace nimbra
