// File-system operations with the launcher's modes: folders 0700, files 0600
// (0700 for programs). Paths are UTF-8 texts on every platform.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::launcher::files {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
inline constexpr char kListSeparator = ';';
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr char kSeparator = '/';
inline constexpr char kListSeparator = ':';
inline constexpr std::string_view kExecutableSuffix = "";
#endif

std::string join(std::string_view folder, std::string_view name);

// An existing entry that is not a folder; any status error counts as absent.
bool isFile(const std::string& path);
bool isDirectory(const std::string& path);

// Creates the folder and its missing parents; true when it exists afterwards.
bool makeDirectories(const std::string& path);

// Create or truncate; the error text is empty on success.
std::string writeFile(const std::string& path, std::string_view data, bool executable = false);
// Appends with one write, creating the file when absent.
bool appendFile(const std::string& path, std::string_view data);
std::optional<std::string> readFile(const std::string& path);
// Feeds the file to `sink` in pieces; the error text is empty on success.
std::string readChunks(const std::string& path, const std::function<void(const char*, std::size_t)>& sink);

// Replaces an existing target; the error text is empty on success.
std::string rename(const std::string& from, const std::string& to);
bool remove(const std::string& path);
bool makeExecutable(const std::string& path);

}  // namespace nimbra::launcher::files
