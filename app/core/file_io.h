// Small file helpers shared by the configuration, the diagnostics and the error report.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbra {

// A write that did not happen; the text is the Portuguese message for the user.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UTF-8 text <-> path on every platform (Windows paths are UTF-16 underneath).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// "name.db" + "-wal": the same file name with text appended (the native string is wide on
// Windows, so it cannot simply be concatenated with narrow text).
std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix);

// The whole file as bytes; nullopt when it cannot be read (missing, a folder, no permission).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes `bytes` to `temp` (created or truncated, mode 0600 on POSIX), flushes it to the
// disk and renames it over `target` in one step, so a reader finds the old or the new file,
// never a partial one; on POSIX the folder is synced too. A failed write removes `temp` and
// leaves `target` as it was; so does a failed rename, which removes `temp` too. Throws
// FileWriteError with the Portuguese message.
void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::string_view bytes);

// Replaces the file's content (not atomically). Throws FileWriteError.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The user's words for a failed write's errno: "o disco está cheio", "erro de leitura ou
// gravação no disco", ...; the system's text for the rare others.
std::string write_failure_reason(int error_number);

// Test seam for storage faults: when set, every write of write_file_atomically and
// write_file first asks it; a non-zero errno (ENOSPC, EIO, EROFS) fails that write as the
// disk would. Not for use while other threads write files.
using WriteFaultHook = std::function<int(const std::filesystem::path&)>;
void set_write_fault_hook(WriteFaultHook hook);

// Opens in append mode (creating the file), writes, closes; false on any failure.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes) noexcept;

}  // namespace nimbra
