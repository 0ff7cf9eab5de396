/*
 * Builds the reports page and keeps it in step with the store. The page has a bar with the period
 * chooser, the two date fields and the PDF and CSV buttons; five figure cards; and a grid with one
 * card per CHARTS entry, each holding its chart view, its table and a PNG button. reload reads
 * report_figures for the chosen period, keeps them with their tables in figures_ and tables_, and
 * redraws every label, chart and table from them. The exports write those stored figures, so they
 * show what was last read. loading_ stops reload while the date fields are being set from code.
 */
#include "app/reports/reports_page.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/store/csv.h"
#include "app/store/db.h"
#include "app/store/store_error.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/print_look.h"
#include "app/ui/theme.h"

namespace nimbra {

namespace reports {

namespace {

constexpr int kChartHeight = 300;
constexpr int kTableRowsShown = 8;
const QString kTitle = QStringLiteral("Relatórios");

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Null when no table has the key; the callers then skip the table.
const ReportTable* table_of(const std::vector<ReportTable>& tables, const char* key) {
    for (const ReportTable& t : tables)
        if (t.key == key) return &t;
    return nullptr;
}

// kind must be one of the CHARTS entries, because the found entry is dereferenced without a check.
const ChartInfo& info_of(ChartKind kind) {
    return *std::find_if(CHARTS.begin(), CHARTS.end(), [kind](const ChartInfo& c) { return c.kind == kind; });
}

void fill_table(QTableWidget* view, const ReportTable& table) {
    // clear() drops the items and the header labels, so each refill starts from nothing.
    view->clear();
    view->setColumnCount(static_cast<int>(table.header.size()));
    view->setRowCount(static_cast<int>(table.rows.size()));
    QStringList header;
    for (const std::string& h : table.header) header << qs(h);
    view->setHorizontalHeaderLabels(header);
    for (int r = 0; r < static_cast<int>(table.rows.size()); ++r)
        for (int c = 0; c < static_cast<int>(table.rows[static_cast<std::size_t>(r)].size()); ++c) {
            auto* item = new QTableWidgetItem(qs(table.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
            // The first column is left-aligned and the others are centred; the PDF aligns the
            // others to the right instead.
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            view->setItem(r, c, item);
        }
    // The height fits between 1 and kTableRowsShown rows. Three rows give the header plus three
    // rows, 20 rows are cut to the height of 8 and scroll, and an empty table keeps the height of
    // one row.
    const int rows = std::min(kTableRowsShown, std::max(1, view->rowCount()));
    view->setFixedHeight(view->horizontalHeader()->sizeHint().height() + rows * TABLE_ROW_HEIGHT + 4);
}

// Sets a new chart on the view and deletes the one it replaces (the view does not).
void replace_chart(QChartView* view, QChart* chart) {
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
}

}  // namespace

ReportsPage::ReportsPage(PageContext& context, QWidget* parent, Sources sources)
    : Page(context, parent), sources_(std::move(sources)) {
    // When no clock or shop name is given, the system clock and the company_name setting are used.
    if (!sources_.now) sources_.now = [] { return QDateTime::currentDateTime(); };
    if (!sources_.shop_name) sources_.shop_name = [this] { return ctx_.cfg_text("company_name"); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);

    // Period chooser and exports.
    QFrame* bar = make_card(this);
    bar->setObjectName(QStringLiteral("reportsBar"));
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(18, 12, 18, 12);
    bl->setSpacing(10);
    bl->addWidget(make_label(bar, QStringLiteral("Período"), ui_font(10, true), Palette::MUTED));
    period_ = new QComboBox(bar);
    for (const PeriodChoice& c : PERIOD_CHOICES) period_->addItem(QString::fromUtf8(c.label), static_cast<int>(c.kind));
    // Index 1 is "7 dias" in PERIOD_CHOICES order. It is set before the combo's signal is
    // connected below, so no reading happens here.
    period_->setCurrentIndex(1);
    period_->setFixedSize(170, 37);
    apply_combo_style(period_);
    bl->addWidget(period_);
    // The fields start on today-6..today, the seven days of the default choice, and stay disabled
    // until Range is chosen.
    const QDate today = sources_.now().date();
    auto date_edit = [&](const QDate& d) {
        auto* e = new QDateEdit(d, bar);
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        e->setFixedHeight(37);
        e->setEnabled(false);
        style_entry(e, 37);
        return e;
    };
    first_ = date_edit(today.addDays(-6));
    last_ = date_edit(today);
    bl->addWidget(first_);
    bl->addWidget(make_label(bar, QStringLiteral("a"), ui_font(10), Palette::MUTED));
    bl->addWidget(last_);
    period_text_ = make_label(bar, QString(), ui_font(10, true), Palette::PURPLE3);
    bl->addWidget(period_text_, 1);
    auto* pdf = new QPushButton(QStringLiteral("Exportar PDF"), bar);
    style_button(pdf, Palette::PURPLE, Palette::PURPLE2, "#ffffff", 10, 37);
    pdf->setFixedWidth(120);
    auto* csv = new QPushButton(QStringLiteral("Exportar CSV"), bar);
    style_button(csv, Palette::CARD2, Palette::HOVER, Palette::TEXT, 10, 37);
    csv->setFixedWidth(120);
    bl->addWidget(pdf);
    bl->addWidget(csv);
    outer->addWidget(bar);

    // Figures of the period.
    auto* figures = new QHBoxLayout;
    figures->setSpacing(12);
    // Each card starts its value at "R$ 0,00". When caption_label is given, it receives the
    // caption label so the caption can be rewritten later, as the receivable is.
    auto figure = [&](const char* title, const char* caption, const char* accent, QLabel** caption_label = nullptr) {
        auto* block = new QFrame(this);
        block->setObjectName(QStringLiteral("reportFigure"));
        style_frame(block, Palette::CARD, 20, Palette::BORDER);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(18, 12, 18, 12);
        v->addWidget(make_label(block, QString::fromUtf8(title), ui_font(9, true), Palette::MUTED));
        QLabel* value = make_label(block, QStringLiteral("R$ 0,00"), ui_font(22, true), accent);
        v->addWidget(value);
        QLabel* below = make_label(block, QString::fromUtf8(caption), ui_font(9), Palette::MUTED);
        v->addWidget(below);
        if (caption_label) *caption_label = below;
        figures->addWidget(block, 1);
        return value;
    };
    revenue_ = figure("FATURAMENTO", "Total das vendas do período", Palette::SUCCESS);
    sales_ = figure("VENDAS", "Vendas registradas no período", Palette::PURPLE3);
    average_ = figure("TICKET MÉDIO", "Valor médio por venda", Palette::CYAN);
    discount_ = figure("DESCONTOS", "Descontos concedidos", Palette::WARNING);
    // Orders stand as they are now, whatever the period; their sale counts when delivered.
    open_orders_ = figure("PEDIDOS EM ABERTO", "A receber: R$ 0,00", Palette::PURPLE2, &receivable_);
    // The open orders figure is a count, not money.
    open_orders_->setText(QStringLiteral("0"));
    outer->addLayout(figures);
    // Hidden until a reading fails; reload shows the error here and hides it again after the next
    // successful reading.
    status_ = make_label(this, QString(), ui_font(10), Palette::DANGER);
    status_->setWordWrap(true);
    status_->hide();
    outer->addWidget(status_);

    // Charts with their tables, two per row.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("reportsBody"));
    body->setStyleSheet(QStringLiteral("QWidget#reportsBody { background: transparent; }"));
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setSpacing(14);
    // Two charts a row; the hours of the day take a whole row, where 24 labels read upright.
    int row = 0;
    int column = 0;
    for (const ChartInfo& info : CHARTS) {
        QFrame* card = make_card(body);
        card->setObjectName(QStringLiteral("reportCard"));
        auto* cv = new QVBoxLayout(card);
        cv->setContentsMargins(14, 12, 14, 14);
        auto* head = new QHBoxLayout;
        head->addWidget(make_label(card, QString::fromUtf8(info.title), ui_font(12, true), Palette::TEXT), 1);
        auto* png = new QPushButton(QStringLiteral("Salvar PNG"), card);
        png->setObjectName(QStringLiteral("png_%1").arg(QString::fromLatin1(info.key)));
        style_button(png, Palette::CARD2, Palette::HOVER, Palette::TEXT, 10, 32);
        png->setFixedWidth(100);
        head->addWidget(png);
        cv->addLayout(head);
        auto* view = new QChartView(card);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumHeight(kChartHeight);
        view->setFrameShape(QFrame::NoFrame);
        view->setStyleSheet(QStringLiteral("background: transparent;"));
        cv->addWidget(view);
        auto* table = new QTableWidget(card);
        apply_table_style(table);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        cv->addWidget(table);
        // For the Hours card, a half-filled row is closed first, the card spans both columns, and
        // the next card starts a new row.
        if (info.kind == ChartKind::Hours) {
            if (column != 0) ++row;
            grid->addWidget(card, row++, 0, 1, 2);
            column = 0;
        } else {
            grid->addWidget(card, row, column);
            if (++column == 2) {
                column = 0;
                ++row;
            }
        }
        // The chart views and tables are kept by kind for reload, the exports, chart_view and
        // table.
        views_[info.kind] = view;
        tables_view_[info.kind] = table;
        const ChartKind kind = info.kind;
        connect(png, &QPushButton::clicked, this, [this, kind] { ask_png(kind); });
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Only Range enables the date fields, and any change of choice reads the figures again.
    connect(period_, &QComboBox::currentIndexChanged, this, [this] {
        const bool range = static_cast<PeriodKind>(period_->currentData().toInt()) == PeriodKind::Range;
        first_->setEnabled(range);
        last_->setEnabled(range);
        reload();
    });
    for (QDateEdit* e : {first_, last_})
        connect(e, &QDateEdit::dateChanged, this, [this] {
            if (static_cast<PeriodKind>(period_->currentData().toInt()) == PeriodKind::Range) reload();
        });
    connect(pdf, &QPushButton::clicked, this, [this] { ask_pdf(); });
    connect(csv, &QPushButton::clicked, this, [this] { ask_csv(); });
    // The figures are read when the shell raises the page (shown), not twice on the first
    // visit; while it is in view, a new or merged sale redraws it.
    ChangeEvents& events = ctx_.events;
    connect(&events, &ChangeEvents::sale_finished, this, [this] {
        if (isVisible()) reload();
    });
    connect(&events, &ChangeEvents::sale_changed, this, [this] {
        if (isVisible()) reload();
    });
    connect(&events, &ChangeEvents::orders_changed, this, [this] {
        if (isVisible()) reload();
    });
    // A sync triggers a reading only when it merged sales or orders.
    connect(&events, &ChangeEvents::sync_merged, this, [this](const SyncMerged& merged) {
        if ((merged.sales || merged.orders) && isVisible()) reload();
    });
}

// The fields matter only for Range. Today comes from the page's clock on every call, so a page
// left open past midnight moves its period at the next reload.
Period ReportsPage::period() const {
    return period_for(static_cast<PeriodKind>(period_->currentData().toInt()), sources_.now().date(), first_->date(),
                      last_->date());
}

// The fields are set under loading_ so their dateChanged signals do not trigger a reading per
// field, and an invalid date leaves its field as it is. When the kind is already chosen,
// currentIndexChanged does not fire, so reload is called directly; otherwise the index change
// triggers the single reading.
void ReportsPage::choose(PeriodKind kind, const QDate& first, const QDate& last) {
    loading_ = true;
    if (first.isValid()) first_->setDate(first);
    if (last.isValid()) last_->setDate(last);
    loading_ = false;
    const int index = period_->findData(static_cast<int>(kind));
    if (index == period_->currentIndex())
        reload();
    else
        period_->setCurrentIndex(index);
}

void ReportsPage::reload() {
    // Skipped while fields are being set from code; the code that sets them reads once afterwards.
    if (loading_) return;
    const Period p = period();
    // On a failed read, the previous figures, tables, labels and charts stay, with the error shown
    // above them, and the exports keep writing the previous figures.
    try {
        figures_ = report_figures(ctx_.db(), p, sources_.now());
    } catch (const std::exception& e) {
        status_->setText(QStringLiteral("Não foi possível ler as vendas: ") + QString::fromUtf8(e.what()));
        status_->show();
        return;
    }
    status_->hide();
    // Outside Range the fields follow the computed period; loading_ keeps these setDate calls from
    // re-entering reload.
    if (static_cast<PeriodKind>(period_->currentData().toInt()) != PeriodKind::Range) {
        // The date fields show the chosen period, ready to be adjusted.
        loading_ = true;
        first_->setDate(p.first);
        last_->setDate(p.last);
        loading_ = false;
    }
    tables_ = report_tables(figures_);
    period_text_->setText(period_text(p));
    revenue_->setText(qs(cents_money(figures_.revenue_cents)));
    sales_->setText(QString::number(figures_.sales));
    average_->setText(qs(money(figures_.average_ticket())));
    discount_->setText(qs(cents_money(figures_.discount_cents)));
    open_orders_->setText(QString::number(figures_.open_orders));
    receivable_->setText(QStringLiteral("A receber: ") + qs(money(figures_.receivable)));
    for (const ChartInfo& info : CHARTS) {
        // Each reading builds new charts, and replace_chart frees the previous ones.
        replace_chart(views_[info.kind], build_chart(info.kind, figures_, ChartLook::Screen));
        if (const ReportTable* t = table_of(tables_, info.key)) fill_table(tables_view_[info.kind], *t);
    }
}

// at() throws std::out_of_range for a kind that has no card.
QChartView* ReportsPage::chart_view(ChartKind kind) const { return views_.at(kind); }
QTableWidget* ReportsPage::table(ChartKind kind) const { return tables_view_.at(kind); }

bool ReportsPage::save_chart_png(ChartKind kind, const QString& path, QString* error) const {
    // grab() captures the view as it is drawn on screen, at its current size and in the screen
    // look, unlike the PDF, which uses the print look.
    const QPixmap picture = views_.at(kind)->grab();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        if (error) *error = QStringLiteral("Não foi possível gravar a imagem em ") + path + QStringLiteral(".");
        return false;
    }
    return true;
}

// Writes a heading row (title, shop name, period), then, for each table, an empty row, its title,
// its header and its rows. Any exception from the writer becomes the error text and a false
// result.
bool ReportsPage::save_csv(const QString& path, QString* error) const {
    try {
        CsvWriter out(std::filesystem::path(path.toStdString()));
        out.write({"Relatório de vendas", sources_.shop_name(), period_text(figures_.period).toStdString()});
        for (const ReportTable& t : tables_) {
            out.write({});
            out.write({t.title});
            out.write(t.header);
            for (const auto& row : t.rows) out.write(row);
        }
        out.finish();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return false;
    }
}

bool ReportsPage::save_pdf(const QString& path, QString* error) const {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // 144 dots per inch; the painter's coordinates below are in those device units.
    writer.setResolution(144);
    writer.setPageMargins(QMarginsF(14, 14, 14, 14), QPageLayout::Millimeter);
    writer.setTitle(QStringLiteral("Relatório de vendas ") + period_text(figures_.period));
    writer.setCreator(QStringLiteral("Nimbra Fiscal"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        if (error) *error = QStringLiteral("Não foi possível criar o PDF em ") + path + QStringLiteral(".");
        return false;
    }
    const QRect page = painter.viewport();
    const int width = page.width();
    // The line height of the painter's default font, taken before any font is set; every band
    // below is a multiple of it.
    const int line = painter.fontMetrics().height();
    int y = 0;
    // Without ligatures (print_look.h), so that the text copied or searched in the PDF is the text written.
    auto plain = [](QFont font) {
        font.setStyleStrategy(QFont::PreferNoShaping);
        return font;
    };
    // Draws one band of `height` at y, left-aligned and vertically centred, then moves y past it.
    auto text = [&](const QString& t, const QFont& font, const QColor& color, int height) {
        painter.setFont(plain(font));
        painter.setPen(color);
        painter.drawText(QRect(0, y, width, height), Qt::AlignLeft | Qt::AlignVCenter, t);
        y += height;
    };
    const QColor ink = PrintLook::ink(), soft = PrintLook::soft();
    // Draws the shop name (or "Nimbra Fiscal" when the name is empty), the period and a rule. It
    // runs on the first page and again at the top of every new page through room().
    auto header = [&] {
        const QString shop = qs(sources_.shop_name());
        text(shop.isEmpty() ? QStringLiteral("Nimbra Fiscal") : shop, ui_font(16, true), ink, 3 * line);
        text(QStringLiteral("Relatório de vendas • período: ") + period_text(figures_.period), ui_font(10), soft,
             2 * line);
        painter.setPen(QPen(PrintLook::rule(), 2));
        painter.drawLine(0, y, width, y);
        y += line;
    };
    header();
    text(QStringLiteral("Faturamento: %1   •   Vendas: %2   •   Ticket médio: %3   •   Descontos: %4")
             .arg(qs(cents_money(figures_.revenue_cents)))
             .arg(figures_.sales)
             .arg(qs(money(figures_.average_ticket())))
             .arg(qs(cents_money(figures_.discount_cents))),
         ui_font(10, true), ink, 2 * line);
    text(QStringLiteral("Pedidos em aberto: %1   •   A receber: %2")
             .arg(figures_.open_orders)
             .arg(qs(money(figures_.receivable))),
         ui_font(10), soft, 2 * line);
    y += line;

    // Each chart takes 30% of the page's height; table rows are 1.4 times the height of the cell
    // font.
    const int chart_height = page.height() * 30 / 100;
    const QFont cell_font = plain(ui_font(8));
    painter.setFont(cell_font);
    const int row_height = painter.fontMetrics().height() * 14 / 10;
    // Starts a new page with its header when `needed` does not fit below y. A block taller than a
    // whole page still runs past its end.
    auto room = [&](int needed) {
        if (y + needed <= page.height()) return;
        writer.newPage();
        y = 0;
        header();
    };
    for (const ChartInfo& info : CHARTS) {
        const ReportTable* table = table_of(tables_, info.key);
        // A chart is kept on the same page as its table's header row and first rows.
        room(chart_height + 3 * row_height);
        // The light print look, drawn by a view that is never shown.
        QChartView view(build_chart(info.kind, figures_, ChartLook::Print));
        view.setRenderHint(QPainter::Antialiasing);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        // The chart is laid out at 960x480 and then scaled into width x chart_height on the page.
        view.resize(960, 480);
        view.show();
        // Lays the chart out at that size before drawing (only layout requests are handled).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view.render(&painter, QRectF(0, y, width, chart_height), view.rect());
        y += chart_height + row_height / 2;
        // A chart without a table gets no rows below it.
        if (!table) continue;
        const int columns = static_cast<int>(table->header.size());
        // Columns share the width equally; max(1, ...) keeps a table without a header from
        // dividing by zero.
        const int column_width = width / std::max(1, columns);
        // Each row makes room first, so a long table continues on a new page under a repeated page
        // header. Cells beyond the header's count are not drawn, and each cell leaves 6 units
        // before the next.
        auto draw_row = [&](const std::vector<std::string>& cells, bool bold) {
            room(row_height);
            QFont f = cell_font;
            f.setBold(bold);
            painter.setFont(f);
            painter.setPen(bold ? ink : soft);
            for (int c = 0; c < columns && c < static_cast<int>(cells.size()); ++c)
                painter.drawText(QRect(c * column_width, y, column_width - 6, row_height),
                                 (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                                 qs(cells[static_cast<std::size_t>(c)]));
            y += row_height;
        };
        draw_row(table->header, true);
        for (const auto& row : table->rows) draw_row(row, false);
        y += row_height;
    }
    // end() reports whether the writer finished; a file that is missing or empty afterwards also
    // counts as a failure.
    if (!painter.end()) {
        if (error) *error = QStringLiteral("Não foi possível concluir o PDF em ") + path + QStringLiteral(".");
        return false;
    }
    if (QFileInfo(path).size() <= 0) {
        if (error) *error = QStringLiteral("Não foi possível gravar o PDF em ") + path + QStringLiteral(".");
        return false;
    }
    return true;
}

// 2025-03-01 to 2025-03-31 gives "relatorio-2025-03-01-a-2025-03-31", and a single day gives
// "relatorio-2025-03-07". Like the exports, it uses the period of the figures last read.
QString ReportsPage::file_stem() const {
    const Period& p = figures_.period;
    QString stem = QStringLiteral("relatorio-") + p.first.toString(Qt::ISODate);
    if (p.last != p.first) stem += QStringLiteral("-a-") + p.last.toString(Qt::ISODate);
    return stem;
}

// Asks for a path, proposing the name and extension, runs save, and reports either the saved path
// or the save's error. An empty path, returned when the dialog is cancelled, does nothing.
void ReportsPage::ask_and_save(const QString& title, const FileType& type, const QString& name,
                               const std::function<bool(const QString&, QString*)>& save) {
    const QString extension = type.pattern.mid(1);  // "*.png" -> ".png"
    const QString path = ctx_.dialogs.save_file(title, extension, {type}, name + extension);
    if (path.isEmpty()) return;
    QString error;
    if (save(path, &error))
        ctx_.dialogs.information(kTitle, QStringLiteral("Relatório exportado.\nArquivo: ") + path);
    else
        ctx_.dialogs.warning(kTitle, error);
}

void ReportsPage::ask_png(ChartKind kind) {
    QString name = file_stem() + QStringLiteral("-") + QString::fromLatin1(info_of(kind).file);
    // The chart's file name is taken to end in the four characters ".png"; they are dropped
    // because ask_and_save adds the extension again.
    name.chop(4);  // without ".png"
    ask_and_save(QStringLiteral("Salvar gráfico"), {QStringLiteral("Imagem PNG"), QStringLiteral("*.png")}, name,
                 [this, kind](const QString& path, QString* error) { return save_chart_png(kind, path, error); });
}

void ReportsPage::ask_pdf() {
    ask_and_save(QStringLiteral("Exportar relatório"), {QStringLiteral("PDF"), QStringLiteral("*.pdf")}, file_stem(),
                 [this](const QString& path, QString* error) { return save_pdf(path, error); });
}

void ReportsPage::ask_csv() {
    ask_and_save(QStringLiteral("Exportar tabelas"), {QStringLiteral("CSV"), QStringLiteral("*.csv")}, file_stem(),
                 [this](const QString& path, QString* error) { return save_csv(path, error); });
}

}  // namespace reports
}  // namespace nimbra
