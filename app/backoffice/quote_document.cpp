/*
 * Draws a quote proposal on any paged device, A4 with 16 mm margins, using one painter and one
 * running height `y` from the top of the viewport. The helpers text, rule, columns and heading
 * each draw at `y` and either move it down or return a height for the caller to add. The page
 * holds the shop's header, the title, dates and customer, then a table of lines whose heading
 * repeats after each page break, then the amounts, the notes and a closing disclaimer.
 * save_quote_pdf runs the same painting on a QPdfWriter, so the PDF and the printed copy match.
 */
#include "app/backoffice/quote_document.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <tuple>

#include "app/ui/print_look.h"

namespace nimbra::backoffice {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

bool paint_quote_document(QPagedPaintDevice& device, const QuoteDocument& doc, QString* error) {
    // Size and margins are set before begin, so the first page already uses them.
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageMargins(QMarginsF(16, 16, 16, 16), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error) *error = QStringLiteral("Não foi possível preparar a proposta para gravar ou imprimir.");
        return false;
    }
    // All positions below are relative to this viewport, in device units, which depend on the
    // device's resolution.
    const QRect page = painter.viewport();
    const int width = page.width();
    painter.setFont(print_font(10));
    const int line = painter.fontMetrics().height();
    int y = 0;
    // One block of text at the current height; `flags` aligns it in its box.
    auto text = [&](const QString& t, const QFont& font, const QColor& color, int x, int w, int flags = Qt::AlignLeft) {
        painter.setFont(font);
        painter.setPen(color);
        // The box used for measuring is ten pages tall, so the wrapped text is never cut short
        // before its height is known. The text is then drawn in a box exactly that tall.
        const QRect box = painter.boundingRect(QRect(x, y, w, 10 * page.height()), flags | Qt::TextWordWrap, t);
        painter.drawText(QRect(x, y, w, box.height()), flags | Qt::TextWordWrap, t);
        return box.height();
    };
    auto rule = [&](int thickness) {
        painter.setPen(QPen(PrintLook::rule(), thickness));
        painter.drawLine(0, y, width, y);
        // A rule moves `y` down by half a line, so the next text starts below it.
        y += line / 2;
    };

    // The shop, as the reports' header.
    y += text(qs(doc.shop), print_font(16, true), PrintLook::ink(), 0, width);
    if (!doc.shop_details.empty()) y += text(qs(doc.shop_details), print_font(10), PrintLook::soft(), 0, width);
    if (!doc.shop_address.empty()) y += text(qs(doc.shop_address), print_font(10), PrintLook::soft(), 0, width);
    y += line / 2;
    rule(2);
    y += text(qs(doc.title), print_font(13, true), PrintLook::ink(), 0, width);
    y += text(qs(doc.dates), print_font(10), PrintLook::ink(), 0, width);
    y += text(qs(doc.customer), print_font(10), PrintLook::ink(), 0, width);
    y += line;

    // The lines: description, quantity, unit price, total.
    const int qty_x = width * 55 / 100, unit_x = width * 70 / 100, total_x = width * 85 / 100;
    const int pad = line / 3;
    auto columns = [&](const QString& a, const QString& b, const QString& c, const QString& d, const QFont& font) {
        // Each cell wraps in its own column, and the row takes the tallest cell's height.
        const int h = std::max({text(a, font, PrintLook::ink(), pad, qty_x - 2 * pad),
                                text(b, font, PrintLook::ink(), qty_x, unit_x - qty_x - pad, Qt::AlignRight),
                                text(c, font, PrintLook::ink(), unit_x, total_x - unit_x - pad, Qt::AlignRight),
                                text(d, font, PrintLook::ink(), total_x, width - total_x - pad, Qt::AlignRight)});
        return h;
    };
    auto heading = [&] {
        // The band is one line plus padding tall. Drawing starts half a pad down, and `y` ends
        // exactly h below where the band began.
        const int h = line + pad;
        painter.fillRect(QRect(0, y, width, h), PrintLook::band());
        y += pad / 2;
        columns(QStringLiteral("DESCRIÇÃO"), QStringLiteral("QTD"), QStringLiteral("UNITÁRIO"), QStringLiteral("TOTAL"),
                print_font(9, true));
        y += h - pad / 2;
    };
    heading();
    for (const QuoteDocument::Line& l : doc.lines) {
        // A line that would pass the page's end starts the next page, under the heading again.
        const int needed = 3 * line;
        // Every line reserves three text lines, whatever its description wraps to, before deciding
        // to break the page.
        if (y + needed > page.height()) {
            device.newPage();
            y = 0;
            heading();
        }
        y += pad / 2;
        y += columns(qs(l.description), qs(l.qty), qs(l.unit_price), qs(l.total), print_font(10));
        y += pad / 2;
        painter.setPen(QPen(PrintLook::rule(), 1));
        painter.drawLine(0, y, width, y);
    }
    // Lines the caller could not read appear only as this count below the table.
    if (doc.unreadable > 0)
        y += text(QStringLiteral("(%1 item(ns) não pôde(puderam) ser lido(s))").arg(doc.unreadable), print_font(9),
                  PrintLook::soft(), pad, width);
    y += line / 2;

    // Amounts, then the notes and what a quote is not.
    if (y + 8 * line > page.height()) {
        device.newPage();
        y = 0;
    }
    for (const auto& [label, value, font] :
         {std::tuple{QStringLiteral("Subtotal: "), qs(doc.subtotal), print_font(10)},
          std::tuple{QStringLiteral("Desconto: "), qs(doc.discount), print_font(10)},
          std::tuple{QStringLiteral("TOTAL PROPOSTO: "), qs(doc.total), print_font(13, true)}})
        y += text(label + value, font, PrintLook::ink(), 0, width - pad, Qt::AlignRight);
    y += line;
    if (!doc.notes.empty()) {
        y += text(QStringLiteral("Observações"), print_font(10, true), PrintLook::ink(), 0, width);
        y += text(qs(doc.notes), print_font(10), PrintLook::ink(), 0, width);
        y += line;
    }
    rule(1);
    // The disclaimer is the last thing drawn, so its height is not added to `y`. The validity date
    // is appended only when one is given.
    text(QStringLiteral("Orçamento não é confirmação de pagamento e não representa documento fiscal autorizado.") +
             (doc.valid_until.empty() ? QString() : QStringLiteral(" Valores válidos até ") + qs(doc.valid_until) + "."),
         print_font(8), PrintLook::soft(), 0, width);
    // end() can fail after drawing, e.g. when the device cannot finish writing. That failure is
    // also reported through `error`.
    if (!painter.end()) {
        if (error) *error = QStringLiteral("Não foi possível concluir a proposta.");
        return false;
    }
    return true;
}

bool save_quote_pdf(const QString& path, const QuoteDocument& doc, QString* error) {
    QPdfWriter writer(path);
    // At 144 dpi, the viewport and every font height above are measured in units of this
    // resolution.
    writer.setResolution(144);
    writer.setTitle(qs(doc.title));
    writer.setCreator(QStringLiteral("Nimbra Fiscal"));
    if (!paint_quote_document(writer, doc, error)) {
        // Any message from painting is replaced by this one, which names the path.
        if (error) *error = QStringLiteral("Não foi possível criar o PDF em ") + path + QStringLiteral(".");
        return false;
    }
    return true;
}

}  // namespace nimbra::backoffice
