/*
 * Builds the home page as one scrolling column: a banner, four figure cards plus an optional
 * seven-day sparkline, a production-orders strip, the recent sales table and a tools card. The
 * constructor only lays out widgets with placeholder texts and wires buttons to
 * ctx_.host.show_page. refresh fills every label from dashboard_figures in one pass. Store change
 * signals call refresh only while the page is visible. The date comes from sources_.today and the
 * fallback printer from sources_.default_printer, and both get system defaults when left empty.
 */
#include "app/catalogue/dashboard_page.h"


#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <utility>

#include <QEvent>

#include "app/catalogue/dashboard_figures.h"
#include "app/catalogue/dashboard_model.h"
#include "app/ui/table_model.h"
#include "app/printing/spooler.h"
#include "app/reports/revenue_sparkline.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"
#include "common/build_settings.h"

namespace nimbra {

namespace catalogue {
namespace {

// Runs `act` on any double click in the watched widget.
class DoubleClickOpens final : public QObject {
public:
    DoubleClickOpens(QObject* parent, std::function<void()> act) : QObject(parent), act_(std::move(act)) {}

protected:
    // Returning true swallows the double click, so the table never treats it as activation or
    // editing. Every other event passes on to the base filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            act_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> act_;
};

// These are four centred columns. The constructor applies their widths by hand once the model
// exists.
std::vector<ColumnSpec> recent_columns() {
    return {{"id", "Nº", 70, Qt::AlignCenter},
            {"date", "HORÁRIO", 160, Qt::AlignCenter},
            {"total", "TOTAL", 115, Qt::AlignCenter},
            {"pay", "MEIO", 115, Qt::AlignCenter}};
}

// When no system spooler can be made the answer is empty, which dashboard_printer then shows as no
// printer selected.
std::string system_default_printer() {
    const std::unique_ptr<PrintSpooler> spooler = make_system_spooler();
    return spooler ? get_default_printer(*spooler) : std::string();
}

}  // namespace

DashboardPage::DashboardPage(PageContext& context, QWidget* parent, Sources sources)
    : Page(context, parent), sources_(std::move(sources)) {
    // Without an injected source, the date is read again on every call, so a page left open past
    // midnight moves to the new day on its next refresh.
    if (!sources_.today) sources_.today = [] { return QDate::currentDate(); };
    if (!sources_.default_printer) sources_.default_printer = system_default_printer;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The body sits in a resizable scroll area, so a short window scrolls instead of squeezing the
    // cards.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea { background: transparent; }");
    auto* body = new QWidget(scroll);
    body->setObjectName("dashboardBody");
    // The object name limits the transparent background to the body itself, so child frames keep
    // their own styles.
    body->setStyleSheet("QWidget#dashboardBody { background: transparent; }");
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto* root = new QVBoxLayout(body);
    root->setContentsMargins(0, 0, 8, 0);
    root->setSpacing(14);

    // Banner.
    auto* banner = new QFrame(body);
    banner->setObjectName("dashBanner");
    style_frame(banner, Palette::FEATURE, 24, Palette::PURPLE);
    auto* bh = new QHBoxLayout(banner);
    bh->setContentsMargins(26, 20, 26, 20);
    auto* texts = new QVBoxLayout();
    texts->addWidget(make_label(banner, "SEU NEGÓCIO, EM UM SÓ LUGAR", ui_font(10, true), Palette::CYAN));
    texts->addWidget(make_label(banner, "Tudo pronto para o próximo atendimento.", ui_font(23, true), Palette::TEXT));
    QLabel* lead = make_label(banner, "Venda produtos, cobre por m², receba PIX e envie para impressão — em um fluxo.",
                              ui_font(11), "#c6bfd8");
    lead->setWordWrap(true);
    texts->addWidget(lead);
    bh->addLayout(texts, 1);
    auto* actions = new QVBoxLayout();
    auto* start = new QPushButton("＋  Começar venda", banner);
    style_button(start, Palette::PURPLE, Palette::PURPLE2, "#ffffff", 12, 42);
    start->setFont(ui_font(12, true));
    start->setFixedWidth(175);
    auto* new_product = new QPushButton("▦  Novo produto", banner);
    style_button(new_product, Palette::CARD2, Palette::HOVER, Palette::TEXT, 12, 42);
    new_product->setFixedWidth(175);
    actions->addWidget(start);
    actions->addWidget(new_product);
    bh->addLayout(actions);
    root->addWidget(banner);
    // Page keys are plain strings that the host resolves; each button only asks the host to
    // switch.
    connect(start, &QPushButton::clicked, this, [this] { ctx_.host.show_page("pdv"); });
    connect(new_product, &QPushButton::clicked, this, [this] { ctx_.host.show_page("products"); });

    // Today's figures.
    auto* figures = new QGridLayout();
    figures->setHorizontalSpacing(12);
    int column = 0;
    // The lambda captures column by reference, so each call places its card in the next grid
    // column with equal stretch. It returns the value label that refresh rewrites.
    auto figure = [&](const char* title, const char* first, const char* caption, const char* accent) {
        auto* block = new QFrame(body);
        block->setObjectName("dashFigure");
        style_frame(block, Palette::CARD, 20, Palette::BORDER);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(18, 14, 18, 14);
        v->addWidget(make_label(block, title, ui_font(9, true), Palette::MUTED));
        QLabel* value = make_label(block, first, ui_font(25, true), accent);
        v->addWidget(value);
        v->addWidget(make_label(block, caption, ui_font(9), Palette::MUTED));
        figures->addWidget(block, 0, column);
        figures->setColumnStretch(column, 1);
        ++column;
        return value;
    };
    revenue_ = figure("FATURAMENTO DE HOJE", "R$ 0,00", "Total das vendas do dia", Palette::SUCCESS);
    sales_ = figure("ATENDIMENTOS", "0", "Vendas registradas hoje", Palette::PURPLE3);
    average_ = figure("TICKET MÉDIO", "R$ 0,00", "Valor médio por venda", Palette::CYAN);
    stock_ = figure("ATENÇÃO AO ESTOQUE", "0", "Produtos com até 5 unidades", Palette::WARNING);
    // The sparkline card is built only when there is a store; refresh checks sparkline_ before
    // reloading it.
    if (ctx_.store) {
        // The last seven days' revenue; a click opens the reports.
        auto* block = new QFrame(body);
        block->setObjectName("dashSparkline");
        style_frame(block, Palette::CARD, 20, Palette::BORDER);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(18, 14, 18, 14);
        v->addWidget(make_label(block, "ÚLTIMOS 7 DIAS", ui_font(9, true), Palette::MUTED));
        sparkline_ = new reports::RevenueSparkline(
            ctx_.db(), [this] { return QDateTime(sources_.today(), QTime::currentTime()); }, block);
        v->addWidget(sparkline_, 1);
        v->addWidget(make_label(block, "Clique para ver os relatórios", ui_font(9), Palette::MUTED));
        figures->addWidget(block, 0, column);
        figures->setColumnStretch(column, 1);
        connect(sparkline_, &reports::RevenueSparkline::clicked, this, [this] { ctx_.host.show_page("reports"); });
    }
    root->addLayout(figures);

    // Production orders: what is due today, what is late and what is still to receive.
    auto* orders = new QFrame(body);
    orders->setObjectName("dashOrders");
    style_frame(orders, Palette::CARD, 20, Palette::BORDER);
    auto* oh = new QHBoxLayout(orders);
    oh->setContentsMargins(18, 10, 18, 10);
    oh->setSpacing(28);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(2);
    heading->addWidget(make_label(orders, "PEDIDOS", ui_font(9, true), Palette::MUTED));
    orders_open_ = make_label(orders, "Nenhum pedido em aberto", ui_font(11, true), Palette::TEXT);
    heading->addWidget(orders_open_);
    oh->addLayout(heading);
    // When caption_label is given, it receives the caption label so refresh can switch between
    // singular and plural. Only the late figure asks for it.
    auto order_figure = [&](const char* first, const char* caption, const char* accent, QLabel** caption_label = nullptr) {
        auto* pair = new QHBoxLayout();
        pair->setSpacing(8);
        QLabel* value = make_label(orders, first, ui_font(18, true), accent);
        pair->addWidget(value);
        QLabel* below = make_label(orders, caption, ui_font(10), Palette::MUTED);
        pair->addWidget(below);
        if (caption_label) *caption_label = below;
        oh->addLayout(pair);
        return value;
    };
    // These colours are starting values; refresh recolours the due-today and late counts by
    // whether any exist.
    orders_today_ = order_figure("0", "para hoje", Palette::MUTED);
    orders_late_ = order_figure("0", "atrasados", Palette::SUCCESS, &orders_late_caption_);
    orders_receivable_ = order_figure("R$ 0,00", "a receber", Palette::CYAN);
    oh->addStretch(1);
    auto* see_orders = new QPushButton("Ver pedidos  →", orders);
    see_orders->setObjectName("dashGo_orders");
    style_button(see_orders, Palette::CARD2, Palette::HOVER, Palette::TEXT, 10, 34);
    see_orders->setFixedWidth(150);
    oh->addWidget(see_orders);
    connect(see_orders, &QPushButton::clicked, this, [this] { ctx_.host.show_page("orders"); });
    root->addWidget(orders);

    // Recent sales and tools.
    auto* lower = new QHBoxLayout();
    lower->setSpacing(14);
    QFrame* left = make_card(body);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(18, 16, 18, 16);
    lv->addWidget(make_label(left, "Movimentação recente", ui_font(18, true), Palette::TEXT));
    lv->addWidget(make_label(left, "As últimas vendas salvas na conta.", ui_font(10), Palette::MUTED));
    // The model is parented to the page, not to the view.
    recent_model_ = new TableModel(recent_columns(), this);
    recent_ = new QTableView(left);
    recent_->setModel(recent_model_);
    apply_table_style(recent_);
    recent_->setSelectionMode(QAbstractItemView::SingleSelection);
    recent_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Widths come from the column specs, and the last section stretches to fill what remains.
    for (int c = 0; c < recent_model_->columnCount(); ++c)
        recent_->setColumnWidth(c, recent_model_->columns()[static_cast<std::size_t>(c)].width);
    recent_->horizontalHeader()->setStretchLastSection(true);
    recent_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recent_->setFixedHeight(TABLE_ROW_HEIGHT * 9);  // heading plus eight rows
    lv->addWidget(recent_);
    auto* history = new QPushButton("Consultar histórico completo  →", left);
    style_button(history, Palette::CARD2, Palette::HOVER, Palette::TEXT, 10, 38);
    lv->addWidget(history);
    lower->addWidget(left, 3);
    // Anywhere in the table, rows or not: the viewport sees every double click.
    recent_->viewport()->installEventFilter(new DoubleClickOpens(recent_->viewport(), [this] {
        ctx_.host.show_page("history");
    }));
    connect(history, &QPushButton::clicked, this, [this] { ctx_.host.show_page("history"); });

    QFrame* right = make_card(body);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(18, 16, 18, 16);
    rv->setSpacing(8);
    rv->addWidget(make_label(right, "Central de ferramentas", ui_font(18, true), Palette::TEXT));
    rv->addWidget(make_label(right, "Atalhos para a rotina da gráfica", ui_font(10), Palette::MUTED));
    struct Shortcut {
        const char* icon;
        const char* title;
        const char* caption;
        const char* page;
    };
    for (const Shortcut& s : {Shortcut{"▤", "Estoque", "Consultar quantidades e reposição", "stock"},
                              Shortcut{"◇", "Cobrar com PIX", "QR Code e copia e cola", "pix"},
                              Shortcut{"▧", "Impressoras", "Selecionar ou testar", "printers"}}) {
        auto* row = new QFrame(right);
        row->setObjectName("dashShortcut");
        style_frame(row, Palette::CARD2, 14);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(12, 8, 12, 8);
        h->addWidget(make_label(row, s.icon, symbol_font(19), Palette::CYAN));
        auto* tv = new QVBoxLayout();
        tv->setSpacing(0);
        tv->addWidget(make_label(row, s.title, ui_font(11, true), Palette::TEXT));
        tv->addWidget(make_label(row, s.caption, ui_font(9), Palette::MUTED));
        h->addLayout(tv, 1);
        auto* go = new QPushButton("→", row);
        go->setObjectName(QString("dashGo_") + s.page);
        style_button(go, Palette::FEATURE, Palette::HOVER, Palette::TEXT, 10, 32);
        go->setFixedWidth(40);
        h->addWidget(go);
        // The key is copied into a string the lambda owns, because the Shortcut list lives only
        // for this loop.
        const std::string key = s.page;
        connect(go, &QPushButton::clicked, this, [this, key] { ctx_.host.show_page(key); });
        rv->addWidget(row);
    }
    // Starts empty; refresh writes the printer and product-count summary here.
    system_ = make_label(right, QString(), ui_font(10), Palette::MUTED);
    system_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    system_->setWordWrap(true);
    // The width cap makes the summary wrap instead of widening the tools card.
    system_->setMaximumWidth(310);
    rv->addWidget(system_);
    rv->addStretch(1);
    lower->addWidget(right, 2);
    root->addLayout(lower);
    root->addStretch(1);

    // While in view, the figures follow every change of products, sales and what a
    // synchronisation merged; a hidden page reads them when it is raised (shown).
    ChangeEvents& events = ctx_.events;
    // These handlers ignore the signal's arguments and refresh every figure.
    connect(&events, &ChangeEvents::products_changed, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&events, &ChangeEvents::sale_finished, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&events, &ChangeEvents::sale_changed, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&events, &ChangeEvents::orders_changed, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&events, &ChangeEvents::sync_merged, this, [this](const SyncMerged& merged) {
        // A merge refreshes the page only when it brought products, sales or orders.
        if ((!merged.products.empty() || merged.sales || merged.orders) && isVisible()) refresh();
    });
}

void DashboardPage::refresh() {
    // Returns at once while revenue_ holds no label.
    if (!revenue_) return;
    // The sparkline reloads on its own, outside the try below, so a figures failure does not stop
    // it.
    if (sparkline_) sparkline_->reload();
    try {
        // Summed and counted in SQL: no walk over the sales or the products.
        const DashboardFigures f = dashboard_figures(ctx_.db(), sources_.today());
        // Labels are set one after another, so an exception further down leaves the earlier ones
        // updated and the later ones as they were.
        revenue_->setText(QString::fromStdString(f.today.revenue_text));
        sales_->setText(QString::fromStdString(f.today.count_text));
        average_->setText(QString::fromStdString(f.today.average_text));

        stock_->setText(QString::number(f.attention));
        // Any product needing attention shows the count in the danger colour; none shows it in the
        // success colour.
        set_label_color(stock_, f.attention > 0 ? Palette::DANGER : Palette::SUCCESS);

        orders_open_->setText(QString::fromStdString(f.orders.open));
        orders_today_->setText(QString::fromStdString(f.orders.due_today));
        set_label_color(orders_today_, f.orders.any_today ? Palette::WARNING : Palette::MUTED);
        orders_late_->setText(QString::fromStdString(f.orders.late));
        orders_late_caption_->setText(QString::fromStdString(f.orders.late_caption));
        set_label_color(orders_late_, f.orders.any_late ? Palette::DANGER : Palette::SUCCESS);
        orders_receivable_->setText(QString::fromStdString(f.orders.receivable));

        std::vector<TableRow> rows;
        // Each row's id is 0, and the sale number appears only as text in the first column.
        for (const RecentSaleRow& r : f.recent) rows.push_back({0, {r.id, r.when, r.total, r.payment}, {}});
        recent_model_->set_rows(std::move(rows));

        std::string configured;
        // printer_name counts only when the configuration is an object holding it as a string. Any
        // other shape falls back to the system default.
        if (ctx_.cfg.is_object()) {
            const auto it = ctx_.cfg.find("printer_name");
            if (it != ctx_.cfg.end() && it->is_string()) configured = it->get<std::string>();
        }
        const std::string printer = dashboard_printer(configured, sources_.default_printer);
        system_->setText(QString::fromStdString(
            system_summary(printer, f.product_count, build::kAppVersion)));
    } catch (const std::exception&) {
        // The next refresh tries again.
    }
}

}  // namespace catalogue
}  // namespace nimbra
