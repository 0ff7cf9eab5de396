#include "app/backoffice/cash_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/cash.h"
#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/core/theme.h"
#include "app/store/db.h"

namespace nimbra {

using backoffice::qs;

void page_cash(App& app) {
    QWidget* page = app._page("cash");
    if (!page) return;
    auto* layout = page->layout() ? page->layout() : new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* cash = new backoffice::CashPage(app, page);
    layout->addWidget(cash);
    app.set_widget("cash_tree", cash->table());
    app.on(Hook::refresh_cash, cash, [cash] { cash->refresh(); });
}

void open_cash_ui(App& app) {
    using namespace backoffice;
    Dialogs& dialogs = app.dialogs();
    try {
        if (app.db->current_cash_session()) {
            dialogs.warning(CASH_TITLE, CASH_ALREADY_OPEN);
            return;
        }
        const std::optional<QString> answer = dialogs.ask_string(CASH_OPEN_TITLE, CASH_OPEN_PROMPT);
        if (!answer) return;
        app.db->open_cash_session(parse_decimal_input(answer->toStdString()));
        app.refresh_cash();
    } catch (const std::exception& e) {
        dialogs.error(CASH_TITLE, QString::fromUtf8(e.what()));
    }
}

void cash_movement_ui(App& app, const std::string& kind) {
    using namespace backoffice;
    Dialogs& dialogs = app.dialogs();
    const QString title = qs(cash_movement_title(kind));
    try {
        if (!app.db->current_cash_session()) {
            dialogs.warning(CASH_TITLE, CASH_OPEN_FIRST);
            return;
        }
        const std::optional<QString> value = dialogs.ask_string(title, CASH_VALUE_PROMPT);
        if (!value) return;
        const std::optional<QString> reason = dialogs.ask_string(title, CASH_REASON_PROMPT);
        if (!reason) return;
        app.db->add_cash_movement(kind, parse_decimal_input(value->toStdString()), reason->toStdString());
        app.refresh_cash();
    } catch (const std::exception& e) {
        dialogs.error(title, QString::fromUtf8(e.what()));
    }
}

void close_cash_ui(App& app) {
    using namespace backoffice;
    Dialogs& dialogs = app.dialogs();
    try {
        const std::optional<Row> session = app.db->current_cash_session();
        if (!session) {
            dialogs.warning(CASH_TITLE, CASH_NOT_OPEN);
            return;
        }
        const CashSummary summary = app.db->cash_summary(session->integer("id"));
        const std::optional<QString> answer =
            dialogs.ask_string(CASH_CLOSE_TITLE, qs(cash_close_prompt(summary.expected)));
        if (!answer) return;
        const Decimal counted = parse_decimal_input(answer->toStdString());
        if (!dialogs.ask_yes_no(CASH_CHECK_TITLE, qs(cash_close_question(summary.expected, counted)))) return;
        const CashSummary closed = app.db->close_cash_session(counted);
        app.refresh_cash();
        dialogs.information(CASH_TITLE, qs(cash_closed_message(closed.difference.value_or(Decimal(0)))));
    } catch (const std::exception& e) {
        dialogs.error(CASH_TITLE, QString::fromUtf8(e.what()));
    }
}

namespace backoffice {

namespace {

std::vector<catalogue::ColumnSpec> cash_columns() {
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    return {{"date", "DATA", 175, centre},
            {"type", "TIPO", 160, centre},
            {"value", "VALOR", 145, centre},
            {"detail", "DETALHES", 530, Qt::AlignLeft | Qt::AlignVCenter}};
}

}  // namespace

CashPage::CashPage(App& app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    auto metric = [&](const char* title, const char* value, const char* caption, const char* accent) {
        App::MetricCard card = app_._metric_card(this, title, value, caption, accent);
        metrics->addWidget(card.card, 1);
        return card.value;
    };
    status_ = metric("Situação do caixa", "Fechado", "Caixa físico deste computador", Palette::CYAN);
    expected_ = metric("Saldo esperado", "R$ 0,00", "Em espécie, após sangrias/reforços", Palette::SUCCESS);
    cash_sales_ = metric("Vendas em dinheiro", "0", "Nesta abertura de caixa", Palette::PURPLE3);
    root->addLayout(metrics);

    QFrame* card = app_._card(this);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(20, 16, 20, 16);
    cv->setSpacing(8);
    cv->addWidget(make_label(card, "Caixa profissional • abertura, sangria, reforço e fechamento", ui_font(16, true),
                             Palette::TEXT));
    QLabel* help = make_label(card,
                              "Somente dinheiro físico deste computador. PIX e cartão não entram no saldo em espécie. "
                              "Operações locais, sem sincronizar entre computadores.",
                              ui_font(10), Palette::MUTED);
    help->setWordWrap(true);
    help->setMaximumWidth(900);
    cv->addWidget(help);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    open_ = make_button(card, "Abrir caixa", Palette::PURPLE, Palette::PURPLE2, 38);
    income_ = make_button(card, "＋ Reforço", Palette::CARD2, Palette::HOVER, 38);
    expense_ = make_button(card, "− Sangria", Palette::CARD2, Palette::HOVER, 38);
    close_ = make_button(card, "Fechar e conferir", Palette::CARD2, Palette::HOVER, 38);
    for (QPushButton* b : {open_, income_, expense_, close_}) {
        b->setMinimumWidth(150);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    cv->addLayout(buttons);
    root->addWidget(card);

    root->addWidget(make_label(this, "ÚLTIMAS MOVIMENTAÇÕES E FECHAMENTOS", ui_font(10, true), Palette::PURPLE3));

    model_ = new catalogue::CatalogueTableModel(cash_columns(), this);
    table_ = make_table(this, model_);
    root->addWidget(table_, 1);

    connect(open_, &QPushButton::clicked, this, [this] { open_cash_ui(app_); });
    connect(income_, &QPushButton::clicked, this, [this] { cash_movement_ui(app_, "entrada"); });
    connect(expense_, &QPushButton::clicked, this, [this] { cash_movement_ui(app_, "saida"); });
    connect(close_, &QPushButton::clicked, this, [this] { close_cash_ui(app_); });
}

void CashPage::refresh() {
    try {
        const CashView view = load_cash_view(*app_.db);
        std::vector<catalogue::TableRow> rows;
        rows.reserve(view.rows.size());
        for (const auto& cells : view.rows) rows.push_back(table_row(0, cells));
        model_->set_rows(std::move(rows));
        status_->setText(qs(view.status));
        expected_->setText(qs(view.expected));
        cash_sales_->setText(qs(view.cash_sales));
    } catch (const std::exception&) {
        app_._log_diagnostic("refresh_cash");
    }
}

}  // namespace backoffice
}  // namespace nimbra
