// The CSV dialect of the application's files: UTF-8 with a byte-order mark, ";" between
// fields, quotes only when a field holds ";", a quote or a line break (quotes doubled),
// CRLF after every record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// One field as written (quoted only when needed).
std::string csv_field(std::string_view value, char delimiter = ';');
// One record with its CRLF.
std::string csv_record(const std::vector<std::string>& fields, char delimiter = ';');

// Collects a file record by record (the byte-order mark first) and writes it whole in
// finish(): through a temporary file renamed over the destination, so a failed export leaves
// no partial file. finish() throws StoreError with the Portuguese message.
class CsvWriter {
public:
    explicit CsvWriter(const std::filesystem::path& path);
    void write(const std::vector<std::string>& fields);
    void finish();

private:
    std::filesystem::path path_;
    std::string text_;
};

// Reads CSV text (quotes doubled inside quoted fields, line breaks allowed inside quotes,
// CRLF, LF or CR between records); blank lines give no record.
std::vector<std::vector<std::string>> parse_csv(std::string_view text, char delimiter);

// The records of a CSV file as the imports read it: UTF-8 (a byte-order mark is skipped), ";"
// or "," by counting. Throws StoreError with the Portuguese message when it cannot be read.
std::vector<std::vector<std::string>> read_csv_file(const std::filesystem::path& source);

// One record addressed by heading; absent fields (short records) are missing, as in a dict reader.
class CsvRecord {
public:
    CsvRecord(const std::vector<std::string>& headings, const std::vector<std::string>& values);
    // The first non-empty field of `keys`, else the fallback.
    std::string first_of(std::initializer_list<const char*> keys, std::string_view fallback = "") const;
    // The field when the file has that column (and the record reaches it), else nothing.
    std::optional<std::string> column(const char* key) const {
        auto it = fields_.find(key);
        if (it == fields_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string, std::less<>> fields_;
};

// ";" when the first 4096 characters hold at least as many ";" as ",", else ",".
char sniff_delimiter(std::string_view text);

}  // namespace nimbra
