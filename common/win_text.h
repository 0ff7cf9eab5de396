// UTF-8 and UTF-16 conversions and system error texts for the Windows layers.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

namespace nimbra::win {

// The first call, with no output buffer, returns the number of UTF-16 units needed, and the second
// call fills a string of exactly that size. Empty input returns early, so the size query never
// runs on a zero length.
inline std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// This is the same two-pass sizing as widen, in the other direction: it counts the UTF-8 bytes
// first, then converts.
inline std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// FormatMessageW allocates the buffer itself, which is why LocalFree follows. A module handle
// switches the lookup from the system table to that module's messages.
inline std::string errorText(DWORD code, HMODULE module = nullptr) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buffer, n)) : std::string();
    if (buffer) LocalFree(buffer);
    // Trailing line breaks, spaces and periods are trimmed, so "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // When no text exists for the code, the code number is returned, for example "erro 5".
    if (text.empty()) text = "erro " + std::to_string(code);
    return text;
}

}  // namespace nimbra::win

#endif
