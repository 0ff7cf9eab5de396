/*
 * Writes and reads the application's CSV files. csv_field quotes a value only when it holds the
 * delimiter, a quote or a line break, and csv_record joins fields and ends them with CRLF.
 * CsvWriter keeps the whole text in memory, starting with the UTF-8 byte-order mark, and writes it
 * only in finish() through a ".tmp" sibling. On reading, read_csv_file loads the bytes, strips a
 * leading mark, refuses invalid UTF-8, picks the delimiter with sniff_delimiter and hands the text
 * to parse_csv. CsvRecord then maps headings to values so fields can be looked up by name.
 */
#include "app/store/csv.h"

#include "app/core/file_io.h"

#include <sstream>

#include "app/store/store_error.h"
#include "app/store/text.h"

namespace nimbra {

// Quotes are doubled inside a quoted field, e.g. ab"c becomes "ab""c", while a plain abc comes
// back unchanged.
std::string csv_field(std::string_view value, char delimiter) {
    // The characters that force quoting are built from the delimiter on each call, so with ',' a
    // ";" stays unquoted.
    if (value.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string_view::npos) {
        return std::string(value);
    }
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_record(const std::vector<std::string>& fields, char delimiter) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += delimiter;
        out += csv_field(fields[i], delimiter);
    }
    out += "\r\n";
    return out;
}

// The three BOM bytes come first, so a writer given no records still writes a file holding only
// the mark.
CsvWriter::CsvWriter(const std::filesystem::path& path) : path_(path), text_("\xEF\xBB\xBF") {}

// Always uses csv_record's default ';'; nothing reaches the disk before finish().
void CsvWriter::write(const std::vector<std::string>& fields) { text_ += csv_record(fields); }

void CsvWriter::finish() {
    std::filesystem::path temp = path_;
    temp += ".tmp";
    try {
        // FileWriteError is rethrown as StoreError with the same message, so callers catch one
        // error type.
        write_file_atomically(path_, temp, text_);
    } catch (const FileWriteError& e) {
        throw StoreError(e.what());
    }
}

std::vector<std::vector<std::string>> parse_csv(std::string_view text, char delimiter) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool in_quotes = false;
    bool field_started = false;  // something (even "") was read for the current field
    // The field is cleared after the move so the next field starts empty.
    auto end_field = [&] {
        record.push_back(std::move(field));
        field.clear();
        field_started = false;
    };
    auto end_record = [&] {
        // A line with nothing on it is no record.
        if (field_started || !record.empty()) {
            // The pending field is closed here, so "a;" gives ["a", ""] because the delimiter
            // branch already pushed "a", and a line of only ";" gives ["", ""].
            end_field();
            records.push_back(std::move(record));
        }
        record.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes the delimiter and line breaks are kept as text; only a quote matters: ""
        // adds one quote, a lone quote ends the quoted part.
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens quoting only at a field's start. Text after a closing quote is appended
        // as-is, e.g. "ab"c reads as abc.
        if (c == '"' && field.empty() && !field_started) {
            in_quotes = true;
            field_started = true;
        } else if (c == delimiter) {
            field_started = true;
            end_field();
            field_started = false;
        } else if (c == '\r' || c == '\n') {
            // CRLF is consumed as one break; a lone CR or LF also ends a record.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_record();
        } else {
            field += c;
            field_started = true;
        }
    }
    // Closes a last record that has no trailing break. An unclosed quote just ends with the text.
    end_record();
    return records;
}

char sniff_delimiter(std::string_view text) {
    std::size_t semicolons = 0;
    std::size_t commas = 0;
    std::size_t chars = 0;
    // UTF-8 continuation bytes are skipped, so the 4096 limit counts characters, not bytes.
    for (std::size_t i = 0; i < text.size() && chars < 4096; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: same character
        ++chars;
        if (byte == ';') ++semicolons;
        else if (byte == ',') ++commas;
    }
    // A tie, including text with neither character, gives ';'.
    return semicolons >= commas ? ';' : ',';
}

std::vector<std::vector<std::string>> read_csv_file(const std::filesystem::path& source) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw StoreError("Não foi possível abrir o arquivo.");
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Only a hard read error counts. An empty file gives empty text and no records.
    if (in.bad()) throw StoreError("Não foi possível ler o arquivo.");
    std::string text = buffer.str();
    // The mark is removed before the UTF-8 check and the counting, so it never becomes part of the
    // first heading.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!is_valid_utf8(text)) throw StoreError("O arquivo não está em UTF-8.");
    return parse_csv(text, sniff_delimiter(text));
}

CsvRecord::CsvRecord(const std::vector<std::string>& headings, const std::vector<std::string>& values) {
    // Pairs up to the shorter list: extra values are dropped, and headings past a short record
    // stay absent. A repeated heading keeps its last column.
    for (std::size_t i = 0; i < headings.size() && i < values.size(); ++i) fields_[headings[i]] = values[i];
}

std::string CsvRecord::first_of(std::initializer_list<const char*> keys, std::string_view fallback) const {
    for (const char* key : keys) {
        auto it = fields_.find(key);
        // An empty field is passed over like an absent one, so {"nome", "name"} with nome empty
        // and name "Ana" gives "Ana".
        if (it != fields_.end() && !it->second.empty()) return it->second;
    }
    return std::string(fallback);
}

}  // namespace nimbra
