/*
 * Finds print queues and sends text jobs to them through the PrintSpooler and PrintDevice
 * interfaces. Printer names are listed without duplicates and sorted, and choose_preferred_printer
 * picks one when the caller names none. print_job encodes any QR code, opens the device and
 * derives page geometry from the device's reported size and resolution. It then writes the text
 * line by line, breaking pages as needed and drawing the code under its chosen line. Failures are
 * returned as a PrintResult with a message, whether they were reported by a call or thrown.
 */
#include "app/printing/spooler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

#include "app/printing/printer_texts.h"
#include "app/printing/utf8_text.h"
#include "app/qr/qr_code.h"

namespace nimbra {
namespace {


// Folds only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

class PrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// Empty names and exact duplicates are dropped. The stable sort keeps enumeration order among
// names that compare equal once lowercased.
std::vector<std::string> list_windows_printers(PrintSpooler& spooler) {
    if (!spooler.available()) return {};
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (std::string& name : spooler.enumerate_printers())
        if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return utf8::to_lower_basic(a) < utf8::to_lower_basic(b);
    });
    return names;
}

std::string get_default_printer(PrintSpooler& spooler) {
    if (!spooler.available()) return {};
    return spooler.default_printer();
}

// Preference runs in this order: the configured name if it is listed, then the first listed name
// containing one of the fixed fragments (tried in order, ignoring ASCII case), then the system
// default if listed, then the first name alphabetically. The result is empty when nothing is
// listed.
std::string choose_preferred_printer(PrintSpooler& spooler, const std::string& configured) {
    const std::vector<std::string> printers = list_windows_printers(spooler);
    if (!configured.empty() && std::find(printers.begin(), printers.end(), configured) != printers.end()) return configured;
    for (const char* hint : {"L3250", "DCP-L2540DW", "DCP-T430W", "T430W"}) {
        const std::string wanted = ascii_lower(hint);
        for (const std::string& name : printers)
            if (ascii_lower(name).find(wanted) != std::string::npos) return name;
    }
    const std::string fallback = get_default_printer(spooler);
    if (!fallback.empty() && std::find(printers.begin(), printers.end(), fallback) != printers.end()) return fallback;
    return printers.empty() ? std::string() : printers.front();
}

// Columns are counted in code points; with a tab size of 4, a tab at column 5 becomes 3 spaces and
// reaches column 8.
std::string expand_tabs(std::string_view line, std::size_t tab_size) {
    std::u32string out;
    std::size_t column = 0;
    for (char32_t c : utf8::decode(line)) {
        if (c == U'\t') {
            std::size_t spaces = tab_size - (column % tab_size);
            out.append(spaces, U' ');
            column += spaces;
        } else {
            out.push_back(c);
            ++column;
        }
    }
    return utf8::encode(out);
}

// Each of \n, \r and \r\n ends a line. A final terminator adds no empty line, but blank lines in
// between are kept: a\n\nb gives a, an empty line and b, and empty text gives no lines.
std::vector<std::string> split_print_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// Resolutions below 96 are raised to 96. For example, at 600 dpi on a 4960-pixel-wide page, the
// column is 2550 (the smaller of 3571 and 2550), the left margin 1205, the top and bottom 210, the
// line height 100 and the font height -75.
PrintGeometry print_geometry(int page_width, int page_height, int dpi_x, int dpi_y) {
    (void)page_height;
    PrintGeometry g;
    g.dpi_x = std::max(dpi_x, 96);
    g.dpi_y = std::max(dpi_y, 96);
    g.font_height = -std::max(9 * g.dpi_y / 72, 12);
    g.column_width = static_cast<int>(std::min(page_width * 0.72, 4.25 * g.dpi_x));
    g.left = static_cast<int>(std::max((page_width - g.column_width) / 2.0, 0.35 * g.dpi_x));
    g.top = static_cast<int>(std::max(0.35 * g.dpi_y, 30.0));
    g.line_height = std::max(12 * g.dpi_y / 72, 18);
    g.bottom = static_cast<int>(std::max(0.35 * g.dpi_y, 30.0));
    return g;
}

// Converts the target size to pixels at the given resolution (at least 96), divides by the module
// count and rounds, never going below 1 pixel; a module count below 1 counts as 1.
int print_qr_module_pixels(int modules, int dpi_x) {
    const double target = PRINT_QR_TARGET_MM / 25.4 * std::max(dpi_x, 96);
    return std::max(1, static_cast<int>(std::lround(target / std::max(modules, 1))));
}

namespace {

// Each row's runs of dark modules as one rectangle: a few hundred calls, not thousands.
void draw_qr(PrintDevice& device, const QrModules& code, int x, int y, int module) {
    for (int row = 0; row < code.size; ++row) {
        for (int col = 0; col < code.size;) {
            if (!code.at(col, row)) {
                ++col;
                continue;
            }
            const int start = col;
            while (col < code.size && code.at(col, row)) ++col;
            device.fill_rect(x + start * module, y + row * module, (col - start) * module, module);
        }
    }
}

}  // namespace

PrintResult print_text_windows(PrintSpooler& spooler, const std::string& text, const std::string& printer_name) {
    return print_job(spooler, PrintJob{text, std::nullopt}, printer_name);
}

PrintResult print_job(PrintSpooler& spooler, const PrintJob& job, const std::string& printer_name) {
    try {
        if (!spooler.available()) return {false, print_service_missing_text()};
        std::optional<QrModules> qr;
        // The code is encoded before any device is opened, so an encoding exception reaches the
        // outer handler before any document has started.
        if (job.qr) qr = qr_modules(job.qr->payload);
        std::string printer = printer_name;
        // An empty name falls back to the preferred printer with no configured choice.
        if (printer.empty()) printer = choose_preferred_printer(spooler);
        if (printer.empty()) return {false, no_printer_found_text()};
        if (spooler.queue_stopped(printer)) return {false, stopped_queue_text(printer)};

        std::unique_ptr<PrintDevice> device = spooler.open_printer(printer);
        if (!device) return {false, "Não foi possível abrir a impressora: " + printer};

        const int page_width = device->device_caps(PRINT_CAP_HORZRES);
        const int page_height = device->device_caps(PRINT_CAP_VERTRES);
        const PrintGeometry g = print_geometry(page_width, page_height, device->device_caps(PRINT_CAP_LOGPIXELSX), device->device_caps(PRINT_CAP_LOGPIXELSY));

        if (device->start_doc(PRINT_DOCUMENT_NAME) <= 0) return {false, print_job_refused_text(printer)};

        // The font goes back and the device is released on every way out from here.
        struct FontGuard {
            // The guard is declared after device, so it is destroyed first and releases the font
            // while the device still exists.
            PrintDevice& device;
            ~FontGuard() { device.release_font(); }
        } font_guard{*device};
        device->create_font(g.font_height, PRINT_FONT_WEIGHT_NORMAL, PRINT_FONT_CHARSET_DEFAULT, PRINT_FONT_PITCH_AND_FAMILY, RECEIPT_FONT_FACE);

        try {
            if (device->start_page() <= 0) throw PrintError("Não foi possível iniciar a página.");
            int y = g.top;
            const auto new_page = [&] {
                device->end_page();
                if (device->start_page() <= 0) throw PrintError("Não foi possível iniciar uma nova página.");
                y = g.top;
            };
            const std::vector<std::string> lines = split_print_lines(job.text);
            // A line past the end puts the code under the last one rather than nowhere.
            const std::size_t qr_line = job.qr && !lines.empty() ? std::min(job.qr->after_line, lines.size() - 1) : 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::u16string line = utf8::to_utf16(expand_tabs(lines[i]));
                // The page breaks when the next line would reach the bottom margin, so no line is
                // drawn across it.
                if (y + g.line_height >= page_height - g.bottom) new_page();
                if (!line.empty()) device->text_out(g.left, y, line);
                y += g.line_height;
                // With no lines the loop never runs, so the code is not drawn.
                if (qr && i == qr_line) {
                    const int module = print_qr_module_pixels(qr->size, g.dpi_x);
                    const int quiet = QR_QUIET_ZONE_MODULES * module;
                    const int side = qr->size * module;
                    // The code and its quiet zones above and below stay together on one page,
                    // moving to a new page if they would cross the margin.
                    if (y + 2 * quiet + side >= page_height - g.bottom) new_page();
                    const int under = line.empty() ? 0 : device->text_width(line);
                    // The code is centred under the caption's drawn width; a caption narrower than
                    // the code puts the code at the left margin.
                    const int x = g.left + std::max(0, (under - side) / 2);
                    draw_qr(*device, *qr, x, y + quiet, module);
                    y += 2 * quiet + side;
                }
            }
            device->end_page();
            device->end_doc();
        } catch (const std::exception& e) {
            // Errors while aborting are swallowed so that the first failure's message is the one
            // returned.
            try {
                device->abort_doc();
            } catch (...) {
            }
            return {false, e.what()};
        }
        return {true, "Enviado para: " + printer};
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        return {false, "Erro desconhecido ao imprimir."};
    }
}

}  // namespace nimbra
