/*
 * Checks the printing path for text and QR codes against scripted fakes. FakeSpooler hands out
 * FakeDevice objects that write every device call, text position and filled rectangle into one
 * shared Recording, while a Script decides what each step returns. The tests drive
 * print_text_windows, print_job, print_geometry and the printer-choice helpers, then compare the
 * recorded coordinates and call order with values worked out from page size and resolution. On
 * Windows, a Canvas bitmap wrapped in BitmapDevice sends the drawing through the real GDI device,
 * so the drawn code can be read back from its pixels.
 */
#include "app/printing/spooler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "app/printing/utf8_text.h"
#include "app/qr/qr_code.h"
#include "tests/support/qr_module_check.h"

#ifdef _WIN32
#include <windows.h>

#include "app/printing/spooler_windows.h"
#endif

namespace nimbra {
namespace {

// Records what the algorithm asks of the device; each step's result can be scripted.
struct Recording {
    // Ordered names of device calls; tests compare the whole sequence or count entries in it.
    std::vector<std::string> calls;
    // One text_out call; page is the value of pages at the time, so it is the 1-based page number
    // of the page that was started last.
    struct Text {
        int page;
        int x;
        int y;
        std::u16string text;
    };
    // Filled only by text_out calls that did not throw.
    std::vector<Text> texts;
    struct Rect {
        int page;
        int x, y, width, height;
    };
    std::vector<Rect> rects;
    std::u16string document;
    int font_height = 0;
    std::u16string font_face;
    // Counts only start_page calls that succeeded, so a scripted failure leaves it unchanged.
    int pages = 0;
    // Set by the FakeDevice destructor, so it is true once the printing code has destroyed the
    // device it opened.
    bool device_released = false;
};

// Results the fake device returns; the defaults describe a page where every step succeeds.
struct Script {
    int width = 4960;  // A4 at 600 dpi
    int height = 7016;
    int dpi_x = 600;
    int dpi_y = 600;
    // Returned from start_doc; 0 makes the document refused, as in the "document refused" case.
    int start_doc = 1;
    // When false, create_font reports failure; FontCreationFailureStillPrints expects printing to
    // go on anyway.
    bool font_created = true;
    int fail_start_page_at = 0;  // 1-based; 0 never
    int throw_at_text = 0;       // 1-based; 0 never
};

// Reports the Script's geometry, logs each call into the Recording and counts start_page and
// text_out attempts so that the configured one fails.
class FakeDevice final : public PrintDevice {
public:
    FakeDevice(Recording& r, const Script& s) : r_(r), s_(s) {}
    // Logging "delete_dc" here lets call-order checks see the device released after release_font
    // and end_doc.
    ~FakeDevice() override {
        r_.calls.push_back("delete_dc");
        r_.device_released = true;
    }
    // Any other index returns 0.
    int device_caps(int index) override {
        switch (index) {
            case PRINT_CAP_HORZRES: return s_.width;
            case PRINT_CAP_VERTRES: return s_.height;
            case PRINT_CAP_LOGPIXELSX: return s_.dpi_x;
            case PRINT_CAP_LOGPIXELSY: return s_.dpi_y;
        }
        return 0;
    }
    int start_doc(const std::u16string& name) override {
        r_.calls.push_back("start_doc");
        r_.document = name;
        return s_.start_doc;
    }
    // These expectations pin the fixed weight, charset and pitch arguments; changing them fails
    // every test that creates a font.
    bool create_font(int height, int weight, int charset, int pitch, const std::u16string& face) override {
        r_.calls.push_back("create_font");
        EXPECT_EQ(weight, 400);
        EXPECT_EQ(charset, 1);
        EXPECT_EQ(pitch, 49);
        r_.font_height = height;
        r_.font_face = face;
        return s_.font_created;
    }
    void release_font() override { r_.calls.push_back("release_font"); }
    // starts_ counts every attempt, r_.pages only successes; fail_start_page_at 2 lets page one
    // draw before the second start fails.
    int start_page() override {
        r_.calls.push_back("start_page");
        ++starts_;
        if (starts_ == s_.fail_start_page_at) return 0;
        ++r_.pages;
        return 1;
    }
    int end_page() override {
        r_.calls.push_back("end_page");
        return 1;
    }
    int end_doc() override {
        r_.calls.push_back("end_doc");
        return 1;
    }
    int abort_doc() override {
        r_.calls.push_back("abort_doc");
        return 1;
    }
    void text_out(int x, int y, const std::u16string& text) override {
        // texts_ is 1-based and the throw comes before recording, so throw_at_text 3 leaves
        // exactly two recorded lines.
        if (++texts_ == s_.throw_at_text) throw std::runtime_error("falha no driver");
        r_.texts.push_back({r_.pages, x, y, text});
    }
    // Monospaced: 41 pixels a character, 9 points at 600 dpi.
    int text_width(const std::u16string& text) override { return 41 * static_cast<int>(text.size()); }
    // Rectangles carry the current page so QR tests can tell which page the code landed on.
    void fill_rect(int x, int y, int width, int height) override { r_.rects.push_back({r_.pages, x, y, width, height}); }

private:
    Recording& r_;
    // Held by reference: the Script inside FakeSpooler must outlive the device, and setup changes
    // made before printing are seen.
    const Script& s_;
    int starts_ = 0;
    int texts_ = 0;
};

// Spooler whose printer list, default, openable names and stopped queues are plain fields set by
// each test before printing.
class FakeSpooler final : public PrintSpooler {
public:
    // False stands for a missing print service; list and default queries then return nothing.
    bool available_ = true;
    std::vector<std::string> printers;
    std::string default_name;
    std::vector<std::string> openable;  // empty: every name opens
    std::vector<std::string> stopped;   // queues that exist but are stopped
    std::vector<std::string> opened;
    // Owned here and shared by reference with every device opened, so a second print in one test
    // appends to the same recording.
    Recording recording;
    Script script;

    bool available() const override { return available_; }
    bool queue_stopped(const std::string& name) override {
        return std::find(stopped.begin(), stopped.end(), name) != stopped.end();
    }
    std::vector<std::string> enumerate_printers() override { return printers; }
    std::string default_printer() override { return default_name; }
    std::unique_ptr<PrintDevice> open_printer(const std::string& name) override {
        opened.push_back(name);
        // The name is recorded before the check, so tests see attempts that fail; a non-empty
        // openable list returns nullptr for names not in it.
        if (!openable.empty() && std::find(openable.begin(), openable.end(), name) == openable.end()) return nullptr;
        return std::make_unique<FakeDevice>(recording, script);
    }
};

// Builds count lines of the form "linha N", each ending in a newline; the final newline adds no
// empty line, so numbered_lines(140) yields 140 drawn texts.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "linha " + std::to_string(i) + "\n";
    return text;
}

// Worked geometry for 4960 by 7016 px at 600 dpi: font 9 points is 9 * 600 / 72 = 75, passed
// negative; 0.72 * 4960 = 3571 exceeds 4.25 * 600 = 2550, so the column is 2550.
TEST(PrintAlgorithm, A4At600DpiGeometry) {
    FakeSpooler spooler;
    spooler.printers = {"EPSON L3250 Series"};
    const PrintResult r = print_text_windows(spooler, "A\nB\n\nC", "EPSON L3250 Series");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Enviado para: EPSON L3250 Series");
    EXPECT_EQ(spooler.recording.document, u"Nimbra Fiscal");
    EXPECT_EQ(spooler.recording.font_face, u"Consolas");
    EXPECT_EQ(spooler.recording.font_height, -75);  // 9 points at 600 dpi
    ASSERT_EQ(spooler.recording.texts.size(), 3u);  // the empty line draws nothing
    // Column of min(72 % of 4960, 4.25 in) = 2550 px centred: left edge (4960 - 2550) / 2.
    for (const auto& t : spooler.recording.texts) EXPECT_EQ(t.x, 1205);
    EXPECT_EQ(spooler.recording.texts[0].y, 210);  // 0.35 in
    EXPECT_EQ(spooler.recording.texts[1].y, 310);  // 12 points = 100 px a line
    EXPECT_EQ(spooler.recording.texts[2].y, 510);  // the empty line still took its height
    // One page only; the font is released after end_doc and just before the device is destroyed.
    EXPECT_EQ(spooler.recording.calls,
              (std::vector<std::string>{"start_doc", "create_font", "start_page", "end_page", "end_doc", "release_font", "delete_dc"}));
}

TEST(PrintAlgorithm, PageBreakReturnsToTopMargin) {
    FakeSpooler spooler;
    // 65 lines fit: the 66th would reach y + 100 >= 7016 - 210.
    const PrintResult r = print_text_windows(spooler, numbered_lines(140), "P");
    ASSERT_TRUE(r.ok) << r.message;
    const auto& texts = spooler.recording.texts;
    ASSERT_EQ(texts.size(), 140u);
    EXPECT_EQ(texts[64].page, 1);
    EXPECT_EQ(texts[64].y, 210 + 64 * 100);
    EXPECT_EQ(texts[65].page, 2);
    EXPECT_EQ(texts[65].y, 210);
    EXPECT_EQ(texts[65].text, u"linha 66");
    EXPECT_EQ(texts[130].page, 3);
    EXPECT_EQ(spooler.recording.pages, 3);
    const auto& calls = spooler.recording.calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_page"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "end_page"), 3);
}

// At 300 dpi: font 37.5 truncates to -37, column 1275 beats 0.72 * 2480, left (2480 - 1275) / 2 =
// 602, top 0.35 * 300 = 105. The 72 dpi case must give the same values as the 96 dpi case, except
// for the left edge, which depends on page width.
TEST(PrintAlgorithm, GeometryAtOtherResolutions) {
    struct Case {
        int width, height, dpi;
        int font, column, left, top, line;
    };
    for (const Case& c : {Case{4960, 7016, 600, -75, 2550, 1205, 210, 100},
                          Case{2480, 3508, 300, -37, 1275, 602, 105, 50},
                          Case{600, 800, 72, -12, 408, 96, 33, 18},  // raised to 96 dpi
                          Case{1000, 1400, 96, -12, 408, 296, 33, 18}}) {
        // The same dpi is passed for both axes, so this does not test unequal horizontal and
        // vertical resolution.
        const PrintGeometry g = print_geometry(c.width, c.height, c.dpi, c.dpi);
        EXPECT_EQ(g.font_height, c.font) << c.dpi;
        EXPECT_EQ(g.column_width, c.column) << c.dpi;
        EXPECT_EQ(g.left, c.left) << c.dpi;
        EXPECT_EQ(g.top, c.top) << c.dpi;
        EXPECT_EQ(g.line_height, c.line) << c.dpi;
        // In every case the bottom margin equals the top margin.
        EXPECT_EQ(g.bottom, c.top) << c.dpi;
    }
    // A narrow page keeps the text 0.35 inch from the edge.
    EXPECT_EQ(print_geometry(700, 1000, 600, 600).left, 210);
}

// CR LF, lone CR and LF each end a line; a trailing newline adds nothing, but a blank line before
// it stays; empty input gives no lines. Tabs advance to the next multiple of 4 columns: "a" at
// column 1 gets 3 spaces, "abcd" at 4 gets 4.
TEST(PrintAlgorithm, LinesTabsAndWideCharacters) {
    EXPECT_EQ(split_print_lines("a\r\nb\rc\nd\n\n"), (std::vector<std::string>{"a", "b", "c", "d", ""}));
    EXPECT_EQ(split_print_lines(""), std::vector<std::string>{});
    EXPECT_EQ(expand_tabs("a\tb"), "a   b");
    EXPECT_EQ(expand_tabs("abcd\te"), "abcd    e");
    EXPECT_EQ(expand_tabs("çã\tx"), "çã  x");  // columns count characters, not bytes

    FakeSpooler spooler;
    ASSERT_TRUE(print_text_windows(spooler, "😀 ok\tfim", "P").ok);
    ASSERT_EQ(spooler.recording.texts.size(), 1u);
    // The emoji counts as one column, so "😀 ok" reaches column 4 and the tab adds 4 spaces.
    EXPECT_EQ(spooler.recording.texts[0].text, u"😀 ok    fim");
    EXPECT_EQ(spooler.recording.texts[0].text.size(), 12u);  // UTF-16 units: the emoji is drawn whole
}

// Each case injects one fault; 100 lines need two pages (65 + 35), so the second start_page is
// actually reached.
TEST(PrintAlgorithm, Failures) {
    struct Case {
        std::string name;
        std::function<void(FakeSpooler&)> setup;
        std::string printer;
        std::string message;
        bool aborted;
    };
#ifdef _WIN32
    // On Windows the messages name the Windows spooler.
    const std::string no_service = "A impressão direta está disponível quando o programa é executado no Windows 10/11.";
    const std::string none_installed = "Nenhuma impressora instalada foi encontrada no Windows.";
    const std::string refused = "O Windows recusou o trabalho de impressão em P.";
#else
    // Elsewhere they name the situation and never ask for Windows.
    const std::string no_service = "Nenhuma impressora instalada foi encontrada.";
    const std::string none_installed = "Nenhuma impressora instalada foi encontrada.";
    const std::string refused = "O sistema de impressão recusou o trabalho em P.";
#endif
    // abort_doc is expected only when a document was started and then a page or a draw failed.
    const std::vector<Case> cases = {
        {"no print service", [](FakeSpooler& s) { s.available_ = false; }, "P", no_service, false},
        {"nothing installed", [](FakeSpooler&) {}, "", none_installed, false},
        {"queue stopped", [](FakeSpooler& s) { s.stopped = {"P"}; }, "P",
         "A fila de impressão de P está parada. Retome a fila nas configurações de impressoras do sistema e tente novamente.",
         false},
        {"cannot open", [](FakeSpooler& s) { s.openable = {"Outra"}; }, "Sumida",
         "Não foi possível abrir a impressora: Sumida", false},
        {"document refused", [](FakeSpooler& s) { s.script.start_doc = 0; }, "P", refused, false},
        {"first page", [](FakeSpooler& s) { s.script.fail_start_page_at = 1; }, "P", "Não foi possível iniciar a página.", true},
        {"next page", [](FakeSpooler& s) { s.script.fail_start_page_at = 2; }, "P", "Não foi possível iniciar uma nova página.", true},
        {"driver error", [](FakeSpooler& s) { s.script.throw_at_text = 3; }, "P", "falha no driver", true},
    };
    for (const Case& c : cases) {
        FakeSpooler spooler;
        c.setup(spooler);
        // An empty printer name with no printers listed gives the "nothing installed" message.
        const PrintResult r = print_text_windows(spooler, numbered_lines(100), c.printer);
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        const auto& calls = spooler.recording.calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "abort_doc"), c.aborted ? 1 : 0);
        // Whenever the document step was reached, the device must have been destroyed, even on
        // failure.
        if (std::count(calls.begin(), calls.end(), "start_doc") > 0) {
            EXPECT_TRUE(spooler.recording.device_released);
        }
        if (std::count(calls.begin(), calls.end(), "create_font") > 0) {
            // The font is released as the second-to-last call, right before delete_dc, whether the
            // job ended or was aborted.
            EXPECT_EQ(calls[calls.size() - 2], "release_font");
        }
    }
}

// A failed create_font does not stop the job; the text is still drawn with whatever font the
// device had.
TEST(PrintAlgorithm, FontCreationFailureStillPrints) {
    FakeSpooler spooler;
    spooler.script.font_created = false;
    EXPECT_TRUE(print_text_windows(spooler, "x", "P").ok);
    EXPECT_EQ(spooler.recording.texts.size(), 1u);
}

// The modules the rectangles cover, on the grid of `module` pixels from (x0, y0); each
// rectangle must lie on that grid, one module high.
QrModules modules_drawn(const std::vector<Recording::Rect>& rects, int x0, int y0, int module, int size) {
    QrModules drawn;
    drawn.size = size;
    // Every module starts light; only rectangles mark modules dark.
    drawn.dark.assign(static_cast<std::size_t>(size * size), false);
    for (const auto& r : rects) {
        EXPECT_EQ((r.x - x0) % module, 0);
        EXPECT_EQ((r.y - y0) % module, 0);
        EXPECT_EQ(r.height, module);
        EXPECT_EQ(r.width % module, 0);
        // Columns run from the rectangle's left edge to its right edge, exclusive; e.g. module 10,
        // x0 100, x 120, width 30 marks columns 2 to 4. Cells off the grid are skipped, not
        // reported.
        const int row = (r.y - y0) / module;
        for (int col = (r.x - x0) / module; col < (r.x - x0 + r.width) / module; ++col)
            if (row >= 0 && row < size && col >= 0 && col < size) drawn.dark[static_cast<std::size_t>(row * size + col)] = true;
    }
    return drawn;
}

// Shared QR content; tests take its module grid from qr_modules instead of hard-coding a size.
const std::string kConsultation =
    "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35250312345678000190650010000000421000000420|2|2|1|3A5F";

TEST(PrintQr, DrawnModuleByModuleUnderItsLineAndCentred) {
    FakeSpooler spooler;
    const std::string caption = "        Consulta via leitura do QR Code         ";
    // The number in PrintQr is a 0-based line index: 1 is the caption, the second line, and the
    // code is drawn after it.
    const PrintResult r = print_job(spooler, PrintJob{"A\n" + caption + "\nB\n", PrintQr{kConsultation, 1}}, "P");
    ASSERT_TRUE(r.ok) << r.message;
    const QrModules code = qr_modules(kConsultation);
    // Module size in pixels depends on the symbol's module count and the dpi, chosen to keep the
    // printed side between 25 and 35 mm.
    const int module = print_qr_module_pixels(code.size, 600);
    const int side = code.size * module;
    // 25 to 35 mm on paper: it fits an 80 mm roll.
    EXPECT_GE(side * 25.4 / 600, 25.0);
    EXPECT_LE(side * 25.4 / 600, 35.0);
    // Under the caption (y 310, 100 pixels a line) after a quiet zone of 4 modules, centred
    // under the caption's 48 characters from the column's left edge (1205).
    const int x0 = 1205 + (48 * 41 - side) / 2;
    // The caption starts at 310 and ends at 410; the code starts one quiet zone lower.
    const int y0 = 410 + 4 * module;
    const auto& texts = spooler.recording.texts;
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2].text, u"B");
    // Four quiet modules above and four below the side, so "B" starts 8 modules plus the side
    // under 410.
    EXPECT_EQ(texts[2].y, 410 + 8 * module + side) << "the text goes on below the code and its quiet zone";
    EXPECT_EQ(modules_drawn(spooler.recording.rects, x0, y0, module, code.size).dark, code.dark);
    // Runs of a row are one rectangle, never two touching.
    for (std::size_t i = 1; i < spooler.recording.rects.size(); ++i) {
        const auto& a = spooler.recording.rects[i - 1];
        const auto& b = spooler.recording.rects[i];
        if (a.y == b.y) {
            // Strictly less: two rectangles that touch would have been merged into one run.
            EXPECT_LT(a.x + a.width, b.x);
        }
    }
    // Text alone draws no rectangle.
    FakeSpooler text_only;
    ASSERT_TRUE(print_text_windows(text_only, "A\n" + caption, "P").ok);
    EXPECT_TRUE(text_only.recording.rects.empty());
}

// Module counts 21 to 77 cover the range; each combination must land between 25 and 35 mm.
TEST(PrintQr, SizedForAnEightyMillimetreRollAtEveryResolution) {
    // Versions 1 to 15 at thermal (203 dpi) and office printers' resolutions.
    for (int dpi : {203, 300, 600, 1200})
        for (int modules : {21, 33, 45, 57, 77}) {
            const double mm = modules * print_qr_module_pixels(modules, dpi) * 25.4 / dpi;
            EXPECT_GE(mm, 25.0) << modules << " modules at " << dpi << " dpi";
            EXPECT_LE(mm, 35.0) << modules << " modules at " << dpi << " dpi";
        }
}

TEST(PrintQr, ACodeThatDoesNotFitThePageStartsTheNext) {
    FakeSpooler spooler;
    // 60 lines: the caption, the 60th, ends at y 6210 and the code needs more than the
    // 596 pixels left above the bottom margin.
    std::string text = numbered_lines(60) + "depois\n";
    // Index 59 puts the code after the 60th line, the caption.
    const PrintResult r = print_job(spooler, PrintJob{text, PrintQr{kConsultation, 59}}, "P");
    ASSERT_TRUE(r.ok) << r.message;
    const QrModules code = qr_modules(kConsultation);
    const int module = print_qr_module_pixels(code.size, 600);
    ASSERT_FALSE(spooler.recording.rects.empty());
    // Every rectangle on page 2: the code is moved whole, never split across pages.
    for (const auto& rect : spooler.recording.rects) EXPECT_EQ(rect.page, 2);
    const int top = std::min_element(spooler.recording.rects.begin(), spooler.recording.rects.end(),
                                     [](const auto& a, const auto& b) { return a.y < b.y; })->y;
    EXPECT_EQ(top, 210 + 4 * module) << "from the top margin, after the quiet zone";
    // Text after the code continues on the new page, below the code.
    EXPECT_EQ(spooler.recording.texts.back().page, 2);
    EXPECT_EQ(spooler.recording.texts.back().text, u"depois");
}

TEST(PrintQr, ContentNoCodeCanHoldFailsBeforeAnythingIsSent) {
    FakeSpooler spooler;
    // 3000 characters exceed what a QR code holds, and opened stays empty: the job fails before
    // any printer is opened.
    const PrintResult r = print_job(spooler, PrintJob{"x", PrintQr{std::string(3000, '#'), 0}}, "P");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "O texto é longo demais para um QR Code.");
    EXPECT_TRUE(spooler.opened.empty());
}

#ifdef _WIN32
// The Windows back end's own device (its GDI calls: CreateFontW, TextOutW,
// GetTextExtentPoint32W, FillRect) drawing into a white bitmap as it would on a printer's
// page, A4 at 300 dpi. A bitmap has no document or pages, so those steps only succeed.
struct Canvas {
    // A4 at 300 dpi.
    int width = 2480, height = 3508, dpi = 300;
    HBITMAP bitmap = nullptr;
    const std::uint32_t* bits = nullptr;
    Canvas() {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        bits = static_cast<const std::uint32_t*>(pixels);
        // Every pixel starts white, so only drawing makes pixels dark.
        if (pixels) std::fill_n(static_cast<std::uint32_t*>(pixels), width * height, 0x00FFFFFFu);
    }
    ~Canvas() { DeleteObject(bitmap); }
    // Dark when the three colour channels sum below 384, a mean under 128; callers must keep x and
    // y inside the bitmap.
    bool dark(int x, int y) const {
        // Rows are top-down, so row y starts at y * width.
        const std::uint32_t p = bits[static_cast<std::size_t>(y) * width + x];
        return ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) < 3 * 128;
    }
};

// Geometry comes from the canvas, the document and page steps simply succeed, and font, text and
// fill calls go to the GDI device built over a memory DC holding the canvas bitmap.
class BitmapDevice final : public PrintDevice {
public:
    explicit BitmapDevice(Canvas& canvas) : canvas_(canvas) {
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, canvas.bitmap);
        gdi_ = make_gdi_print_device(dc);
    }
    int device_caps(int index) override {
        switch (index) {
            case PRINT_CAP_HORZRES: return canvas_.width;
            case PRINT_CAP_VERTRES: return canvas_.height;
            // Every other index, including both pixels-per-inch queries, returns the canvas dpi.
            default: return canvas_.dpi;
        }
    }
    int start_doc(const std::u16string&) override { return 1; }
    bool create_font(int h, int w, int c, int p, const std::u16string& face) override { return gdi_->create_font(h, w, c, p, face); }
    void release_font() override { gdi_->release_font(); }
    int start_page() override { return 1; }
    int end_page() override { return 1; }
    int end_doc() override { return 1; }
    int abort_doc() override { return 1; }
    void text_out(int x, int y, const std::u16string& text) override { gdi_->text_out(x, y, text); }
    int text_width(const std::u16string& text) override { return gdi_->text_width(text); }
    void fill_rect(int x, int y, int width, int height) override { gdi_->fill_rect(x, y, width, height); }

private:
    Canvas& canvas_;
    std::unique_ptr<PrintDevice> gdi_;
};

// Always available with one printer; each open returns a new BitmapDevice on the same canvas.
class BitmapSpooler final : public PrintSpooler {
public:
    explicit BitmapSpooler(Canvas& canvas) : canvas_(canvas) {}
    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return {"Bitmap"}; }
    std::string default_printer() override { return "Bitmap"; }
    std::unique_ptr<PrintDevice> open_printer(const std::string&) override { return std::make_unique<BitmapDevice>(canvas_); }

private:
    Canvas& canvas_;
};

TEST(GdiPrintQr, TheWindowsDeviceDrawsTheCodeThatReadsBack) {
    Canvas canvas;
    ASSERT_NE(canvas.bits, nullptr);
    BitmapSpooler spooler(canvas);
    const std::string caption = "        Consulta via leitura do QR Code         ";
    ASSERT_TRUE(print_job(spooler, PrintJob{"DANFE NFC-e\n" + caption, PrintQr{kConsultation, 1}}, "Bitmap").ok);
    // The caption's line (50 pixels a line at 300 dpi from the top margin of 105) is text;
    // everything dark below it is the code.
    const int below_caption = 105 + 2 * 50;
    bool text_drawn = false;
    for (int y = 105; y < below_caption && !text_drawn; ++y)
        for (int x = 0; x < canvas.width && !text_drawn; ++x) text_drawn = canvas.dark(x, y);
    EXPECT_TRUE(text_drawn) << "TextOutW drew the lines";
    // The reader sees only the region below the text, shifted so its y starts at 0, and must
    // decode the original content.
    EXPECT_EQ(test::read_qr_modules(canvas.width, canvas.height - below_caption,
                                    [&](int x, int y) { return canvas.dark(x, y + below_caption); }, kConsultation),
              kConsultation);
    // 25 to 35 mm wide on the page: the dark extent of one row through the finder patterns.
    int left = canvas.width, right = -1;
    // The extent spans all dark pixels below the text; only the code is there, so it is the code's
    // width.
    for (int y = below_caption; y < canvas.height; ++y)
        for (int x = 0; x < canvas.width; ++x)
            if (canvas.dark(x, y)) left = std::min(left, x), right = std::max(right, x);
    // Inclusive pixel range, hence the +1.
    const double mm = (right - left + 1) * 25.4 / canvas.dpi;
    EXPECT_GE(mm, 25.0);
    EXPECT_LE(mm, 35.0);
}
#endif

// From the cases: an installed configured name, matched with case, wins; then model hints in hint
// order, ignoring case; then the default if installed; else the first name in case-insensitive
// order.
TEST(PrinterChoice, PreferenceRules) {
    struct Case {
        std::string name;
        std::vector<std::string> installed;
        std::string default_name;
        std::string configured;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"none installed", {}, "", "", ""},
        {"hint order beats list order", {"Brother DCP-T430W Printer", "EPSON L3250 Series", "Office"}, "Office", "", "EPSON L3250 Series"},
        {"configured when installed", {"Brother DCP-T430W Printer", "EPSON L3250 Series"}, "", "Brother DCP-T430W Printer", "Brother DCP-T430W Printer"},
        {"configured in another case is not taken", {"EPSON L3250 Series", "Office"}, "Office", "office", "EPSON L3250 Series"},
        {"hints ignore case", {"brother dcp-l2540dw", "Zeta"}, "", "", "brother dcp-l2540dw"},
        {"T430W alone", {"Acme T430W", "Zeta"}, "Zeta", "", "Acme T430W"},
        {"default when listed", {"Alpha", "Beta"}, "Beta", "Gone", "Beta"},
        {"default not listed gives first", {"beta", "Alpha"}, "Network", "", "Alpha"},
    };
    for (const Case& c : cases) {
        FakeSpooler spooler;
        spooler.printers = c.installed;
        spooler.default_name = c.default_name;
        EXPECT_EQ(choose_preferred_printer(spooler, c.configured), c.chosen) << c.name;
    }
}

TEST(PrinterChoice, ListWithoutDuplicatesSortedIgnoringCase) {
    FakeSpooler spooler;
    // Duplicates and empty names are dropped; the name starting with a non-ASCII letter sorts
    // after "zeta".
    spooler.printers = {"zeta", "Alpha", "", "beta", "Alpha", "Épson"};
    EXPECT_EQ(list_windows_printers(spooler), (std::vector<std::string>{"Alpha", "beta", "zeta", "Épson"}));
    // An unavailable spooler gives an empty list and default even though printers are set.
    spooler.available_ = false;
    EXPECT_TRUE(list_windows_printers(spooler).empty());
    EXPECT_EQ(get_default_printer(spooler), "");
}

TEST(PrinterChoice, NoNameUsesPreferredPrinter) {
    FakeSpooler spooler;
    spooler.printers = {"Office", "EPSON L3250 Series"};
    const PrintResult r = print_text_windows(spooler, "x", "");
    EXPECT_TRUE(r.ok);
    // Only one open happens: the preferred printer is chosen before opening, not by trying each.
    EXPECT_EQ(spooler.opened, std::vector<std::string>{"EPSON L3250 Series"});
    // A given name is used directly, without looking it up.
    print_text_windows(spooler, "x", "Not Listed");
    EXPECT_EQ(spooler.opened.back(), "Not Listed");
}

}  // namespace
}  // namespace nimbra
