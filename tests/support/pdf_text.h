// Text of a printed PDF, pages separated by form feeds, for the printing tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace nimbra::test {

#ifdef _WIN32
// A Windows program cannot run the host's pdftotext: the PDF is read here. Qt writes each
// page's drawing as one compressed content stream, each drawn line as one BT..ET block of
// glyph numbers, and one ToUnicode map per font from glyph numbers to UTF-16.
inline std::string pdf_text(const std::filesystem::path& pdf) {
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream of object `number`, inflated when it is compressed.
    const auto stream_of = [&](const std::string& number) -> std::string {
        const std::size_t object = bytes.find("\n" + number + " 0 obj\n");
        const std::size_t start = bytes.find("stream\n", object);
        if (object == std::string::npos || start == std::string::npos) return {};
        const std::size_t end = bytes.find("endstream", start);
        const std::string raw = bytes.substr(start + 7, end - start - 7);
        if (bytes.substr(object, start - object).find("/FlateDecode") == std::string::npos) return raw;
        // qUncompress wants the size first; it grows its buffer when the guess is short.
        const QByteArray sized = QByteArray("\x00\x10\x00\x00", 4) + QByteArray(raw.data(), qsizetype(raw.size()));
        return qUncompress(sized).toStdString();
    };
    // Glyph number to text, from the ToUnicode map's ranges: "<first> <last> <text of first>"
    // or "<first> <last> [<text> ...]". One font draws every line.
    EXPECT_EQ(bytes.find("begincmap"), bytes.rfind("begincmap")) << "one ToUnicode map";
    const auto hex_units = [](const std::string& token) {
        std::u16string units;
        for (std::size_t i = 1; i + 4 < token.size(); i += 4)
            units.push_back(static_cast<char16_t>(std::stoul(token.substr(i, 4), nullptr, 16)));
        return units;
    };
    std::map<char16_t, std::u16string> glyphs;
    for (std::size_t at = bytes.find("beginbfrange"); at != std::string::npos; at = bytes.find("beginbfrange", at + 1)) {
        std::string section;
        for (char c : bytes.substr(at + 12, bytes.find("endbfrange", at) - at - 12))
            section += c == '[' || c == ']' ? std::string{' ', c, ' '} : std::string(1, c);
        std::istringstream tokens(section);
        for (std::string first, last, target; tokens >> first >> last >> target;) {
            const char16_t from = hex_units(first).at(0), to = hex_units(last).at(0);
            for (char16_t glyph = from; glyph <= to; ++glyph) {
                std::u16string text;
                if (target == "[") {
                    std::string listed;
                    tokens >> listed;
                    text = hex_units(listed);
                } else {
                    text = hex_units(target);
                    text.back() = static_cast<char16_t>(text.back() + (glyph - from));
                }
                glyphs[glyph] = text == u"\t" ? u" " : text;  // Qt maps its blank glyph to a tab
            }
            if (target == "[") tokens >> target;  // the closing "]"
        }
    }
    std::string out;
    for (std::size_t at = bytes.find("/Type /Page\n"); at != std::string::npos; at = bytes.find("/Type /Page\n", at + 1)) {
        const std::size_t contents = bytes.find("/Contents ", at) + 10;
        std::istringstream page(stream_of(bytes.substr(contents, bytes.find(' ', contents) - contents)));
        std::u16string line;
        for (std::string token; page >> token;) {
            if (token.starts_with("<") && token.ends_with(">")) line += glyphs[hex_units(token).at(0)];
            if (token == "ET") {
                out += QString::fromStdU16String(line).toStdString() + "\n";
                line.clear();
            }
        }
        out += '\f';
    }
    return out;
}
#else
inline std::string pdf_text(const std::filesystem::path& pdf) {
    const std::string command = "pdftotext -layout '" + pdf.string() + "' - 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), n);
    return out;
}
#endif


}  // namespace nimbra::test
