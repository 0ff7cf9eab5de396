// Printing on the system's print queues. The algorithm (preferred printer, page geometry,
// font, page breaks) is written once over a small device interface shaped like the
// Windows spooler and GDI; the Windows back end maps it one to one, the Qt Print Support
// back end serves every other system.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbra {

// Device capability indexes and font constants, as the Windows API numbers them.
inline constexpr int PRINT_CAP_HORZRES = 8;
inline constexpr int PRINT_CAP_VERTRES = 10;
inline constexpr int PRINT_CAP_LOGPIXELSX = 88;
inline constexpr int PRINT_CAP_LOGPIXELSY = 90;
inline constexpr int PRINT_FONT_WEIGHT_NORMAL = 400;
inline constexpr int PRINT_FONT_CHARSET_DEFAULT = 1;
inline constexpr int PRINT_FONT_PITCH_AND_FAMILY = 1 | 48;
inline constexpr const char16_t* PRINT_DOCUMENT_NAME = u"Nimbra Fiscal";
inline constexpr const char16_t* RECEIPT_FONT_FACE = u"Consolas";

// One opened printer (a device context). Destroying it releases the device.
class PrintDevice {
public:
    virtual ~PrintDevice() = default;
    virtual int device_caps(int index) = 0;
    // > 0 when the spooler accepted the document.
    virtual int start_doc(const std::u16string& document_name) = 0;
    // Creates the font and selects it; false when it could not be created (the device's
    // current font stays).
    virtual bool create_font(int height, int weight, int charset, int pitch_and_family, const std::u16string& face) = 0;
    // Selects the replaced font back and deletes the created one; harmless without one.
    virtual void release_font() = 0;
    virtual int start_page() = 0;
    virtual int end_page() = 0;
    virtual int end_doc() = 0;
    virtual int abort_doc() = 0;
    // (x, y) is the top-left corner of the text cell, in device pixels.
    virtual void text_out(int x, int y, const std::u16string& text) = 0;
    // The width the current font gives the text, in device pixels.
    virtual int text_width(const std::u16string& text) = 0;
    // A black rectangle (the modules of a QR code), in device pixels.
    virtual void fill_rect(int x, int y, int width, int height) = 0;
};

class PrintSpooler {
public:
    virtual ~PrintSpooler() = default;
    // False where direct printing does not exist (no print service).
    virtual bool available() const = 0;
    // The queue names as the system lists them (local and connected), in its order.
    virtual std::vector<std::string> enumerate_printers() = 0;
    virtual std::string default_printer() = 0;
    // Null when the printer cannot be opened.
    virtual std::unique_ptr<PrintDevice> open_printer(const std::string& name) = 0;
    // True when the queue exists but is stopped, so a job would wait there unprinted.
    virtual bool queue_stopped(const std::string& name) {
        (void)name;
        return false;
    }
};

struct PrintResult {
    bool ok = false;
    std::string message;
};

// Names without duplicates, sorted ignoring case.
std::vector<std::string> list_windows_printers(PrintSpooler& spooler);
std::string get_default_printer(PrintSpooler& spooler);
// The configured name when installed (exact case), else the first model hint found,
// else the system default when listed, else the first name; empty when none.
std::string choose_preferred_printer(PrintSpooler& spooler, const std::string& configured = {});
// What one print carries: the text and, optionally, a QR code drawn as an image below one
// of its lines (the receipt's NFC-e consultation code).
struct PrintQr {
    std::string payload;
    std::size_t after_line = 0;  // index into split_print_lines(text)
};
struct PrintJob {
    std::string text;
    std::optional<PrintQr> qr;
};

// The QR code's side on paper, without its quiet zone: made of whole device pixels a
// module, as near this width as they allow (within 25 to 35 mm at 300 dpi and above), so
// it fits an 80 mm roll and any reader takes it.
inline constexpr double PRINT_QR_TARGET_MM = 30.0;
int print_qr_module_pixels(int modules, int dpi_x);

// Draws `text` line by line in a narrow centred column; never throws.
PrintResult print_text_windows(PrintSpooler& spooler, const std::string& text, const std::string& printer_name = {});
// The same with the job's QR code, centred under the line it follows (the receipt centres
// that line in its 48 columns), with a quiet zone of four modules above and below; a QR
// that does not fit the rest of a page starts the next.
// A payload no QR code can hold fails before anything is sent.
PrintResult print_job(PrintSpooler& spooler, const PrintJob& job, const std::string& printer_name = {});

// Tabs expanded to stops every `tab_size` columns (counted in characters).
std::string expand_tabs(std::string_view line, std::size_t tab_size = 4);
// Splits at "\n", "\r" and "\r\n"; a trailing break yields no final empty line.
std::vector<std::string> split_print_lines(std::string_view text);

// Page geometry in device pixels for the given capabilities.
struct PrintGeometry {
    int dpi_x = 0;
    int dpi_y = 0;
    int font_height = 0;  // negative: a character height
    int column_width = 0;
    int left = 0;
    int top = 0;
    int line_height = 0;
    int bottom = 0;
};
PrintGeometry print_geometry(int page_width, int page_height, int dpi_x, int dpi_y);

// The spooler of this system: Windows on Windows, Qt Print Support elsewhere.
std::unique_ptr<PrintSpooler> make_system_spooler();

}  // namespace nimbra
