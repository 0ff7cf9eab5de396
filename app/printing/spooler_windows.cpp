// The Windows back end: winspool for the queue list and the default printer, GDI for
// drawing on a printer device context.
#ifdef _WIN32

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "app/printing/spooler_windows.h"
#include "app/printing/utf8_text.h"

// Because wchar_t and char16_t are both 16-bit, UTF-16 strings copy into std::wstring one code
// unit at a time; the asserts that follow check that the header's constants equal the Windows
// ones, so they pass straight to GDI.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 code units");
static_assert(nimbra::PRINT_CAP_HORZRES == HORZRES && nimbra::PRINT_CAP_VERTRES == VERTRES);
static_assert(nimbra::PRINT_CAP_LOGPIXELSX == LOGPIXELSX && nimbra::PRINT_CAP_LOGPIXELSY == LOGPIXELSY);
static_assert(nimbra::PRINT_FONT_WEIGHT_NORMAL == FW_NORMAL && nimbra::PRINT_FONT_CHARSET_DEFAULT == DEFAULT_CHARSET);
static_assert(nimbra::PRINT_FONT_PITCH_AND_FAMILY == (FIXED_PITCH | FF_MODERN));

namespace nimbra {
namespace {

// Converts UTF-8 to UTF-16 through utf8::to_utf16, then widens unit by unit.
std::wstring wide(std::string_view text) {
    std::u16string u = utf8::to_utf16(text);
    return std::wstring(u.begin(), u.end());
}

std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// A null pointer gives an empty string; otherwise reads up to the terminator, and from_utf16 turns
// lone surrogates into U+FFFD.
std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    std::u16string u;
    for (const wchar_t* p = text; *p != L'\0'; ++p) u.push_back(static_cast<char16_t>(*p));
    return utf8::from_utf16(u);
}

class GdiPrintDevice final : public PrintDevice {
public:
    explicit GdiPrintDevice(HDC dc) : dc_(dc) {}
    // Puts the old font back and deletes the created one before deleting the context.
    ~GdiPrintDevice() override {
        release_font();
        DeleteDC(dc_);
    }

    int device_caps(int index) override { return GetDeviceCaps(dc_, index); }

    // StartDocW returns a positive job identifier on success; a null lpszOutput sends the job to
    // the printer, not to a file.
    int start_doc(const std::u16string& document_name) override {
        const std::wstring name = wide(document_name);
        DOCINFOW info{};
        info.cbSize = static_cast<int>(sizeof(DOCINFOW));
        info.lpszDocName = name.c_str();
        info.lpszOutput = nullptr;
        info.lpszDatatype = nullptr;
        info.fwType = 0;
        return StartDocW(dc_, &info);
    }

    bool create_font(int height, int weight, int charset, int pitch_and_family, const std::u16string& face) override {
        const std::wstring face_name = wide(face);
        // The height goes to GDI as given, where a negative value asks for a character height;
        // width 0 lets GDI pick the width.
        font_ = CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, static_cast<DWORD>(charset), OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, static_cast<DWORD>(pitch_and_family), face_name.c_str());
        if (font_ == nullptr) return false;
        // The replaced object is kept so release_font can select it back.
        previous_font_ = SelectObject(dc_, font_);
        return true;
    }

    // Selects the old font back before deleting the created one, so a selected font is never
    // deleted; nulling both makes the destructor's call a no-op after an explicit release.
    void release_font() override {
        if (previous_font_ != nullptr) SelectObject(dc_, previous_font_);
        if (font_ != nullptr) DeleteObject(font_);
        previous_font_ = nullptr;
        font_ = nullptr;
    }

    int start_page() override { return StartPage(dc_); }
    int end_page() override { return EndPage(dc_); }
    int end_doc() override { return EndDoc(dc_); }
    int abort_doc() override { return AbortDoc(dc_); }

    void text_out(int x, int y, const std::u16string& text) override {
        const std::wstring line = wide(text);
        TextOutW(dc_, x, y, line.c_str(), static_cast<int>(line.size()));
    }

    int text_width(const std::u16string& text) override {
        const std::wstring line = wide(text);
        SIZE size{};
        // A failed measurement is reported as width 0.
        if (!GetTextExtentPoint32W(dc_, line.c_str(), static_cast<int>(line.size()), &size)) return 0;
        return size.cx;
    }

    void fill_rect(int x, int y, int width, int height) override {
        // FillRect leaves out the right and bottom edges, so x + width covers exactly width
        // pixels; the stock brush is never deleted.
        const RECT area{x, y, x + width, y + height};
        FillRect(dc_, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }

private:
    HDC dc_;
    HFONT font_ = nullptr;
    HGDIOBJ previous_font_ = nullptr;
};

class WindowsPrintSpooler final : public PrintSpooler {
public:
    bool available() const override { return true; }

    std::vector<std::string> enumerate_printers() override {
        const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
        DWORD needed = 0;
        DWORD returned = 0;
        // The first call only reports the buffer size needed; a zero size means no printers. Level
        // 4 records carry little more than the names.
        EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &returned);
        if (needed == 0) return {};
        std::vector<BYTE> buffer(needed);
        if (!EnumPrintersW(flags, nullptr, 4, buffer.data(), needed, &needed, &returned)) return {};
        std::vector<std::string> names;
        const auto* records = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
        // Records with a null or empty name are skipped.
        for (DWORD i = 0; i < returned; ++i)
            if (records[i].pPrinterName != nullptr && records[i].pPrinterName[0] != L'\0')
                names.push_back(narrow(records[i].pPrinterName));
        return names;
    }

    std::string default_printer() override {
        DWORD size = 0;
        // The first call reports the size in characters, terminator included; zero means no
        // default printer is set.
        GetDefaultPrinterW(nullptr, &size);
        if (size == 0) return {};
        std::vector<wchar_t> buffer(size);
        if (!GetDefaultPrinterW(buffer.data(), &size)) return {};
        return narrow(buffer.data());
    }

    std::unique_ptr<PrintDevice> open_printer(const std::string& name) override {
        const std::wstring device = wide(name);
        // The "WINSPOOL" driver together with the queue name opens a printer device context.
        HDC dc = CreateDCW(L"WINSPOOL", device.c_str(), nullptr, nullptr);
        if (dc == nullptr) return nullptr;
        return std::make_unique<GdiPrintDevice>(dc);
    }

    bool queue_stopped(const std::string& name) override {
        // A paused queue (or one being deleted) keeps jobs unprinted without any error from GDI.
        std::wstring device = wide(name);
        HANDLE printer = nullptr;
        // A queue that cannot be opened is reported as not stopped.
        if (!OpenPrinterW(device.data(), &printer, nullptr)) return false;
        DWORD needed = 0;
        // Level 6 holds only the status; its size is asked for first, and a reply smaller than the
        // record is ignored.
        GetPrinterW(printer, 6, nullptr, 0, &needed);
        bool stopped = false;
        if (needed >= sizeof(PRINTER_INFO_6)) {
            std::vector<BYTE> buffer(needed);
            if (GetPrinterW(printer, 6, buffer.data(), needed, &needed)) {
                const auto* info = reinterpret_cast<const PRINTER_INFO_6*>(buffer.data());
                stopped = (info->dwStatus & (PRINTER_STATUS_PAUSED | PRINTER_STATUS_PENDING_DELETION)) != 0;
            }
        }
        ClosePrinter(printer);
        return stopped;
    }
};

}  // namespace

// The device takes ownership of dc and deletes it when destroyed.
std::unique_ptr<PrintDevice> make_gdi_print_device(HDC dc) { return std::make_unique<GdiPrintDevice>(dc); }

std::unique_ptr<PrintSpooler> make_system_spooler() { return std::make_unique<WindowsPrintSpooler>(); }

}  // namespace nimbra

#endif  // _WIN32
