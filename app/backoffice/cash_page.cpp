/*
 * The cash-register page and the three dialog-driven commands behind its buttons. Each command
 * first checks whether the store has an open session, then asks its questions through Dialogs and
 * writes to the store. Only after a successful write does it emit cash_session_changed. CashPage
 * listens for that signal and for sale events, and rebuilds its figures and table from
 * load_cash_view. An exception inside a command ends it with an error dialog, while an exception
 * inside refresh is logged as a diagnostic.
 */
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
#include "app/core/config.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {

using backoffice::qs;

void open_cash_ui(PageContext& ctx) {
    using namespace backoffice;
    Dialogs& dialogs = ctx.dialogs;
    try {
        // A second session is refused before any prompt appears, so a register can never have two
        // sessions open.
        if (ctx.db().current_cash_session()) {
            dialogs.warning(CASH_TITLE, CASH_ALREADY_OPEN);
            return;
        }
        // A cancelled prompt returns no value and leaves the store untouched.
        const std::optional<QString> answer = dialogs.ask_string(CASH_OPEN_TITLE, CASH_OPEN_PROMPT);
        if (!answer) return;
        // If parsing or opening throws, the signal on the next line is skipped and the catch block
        // shows the message instead.
        ctx.db().open_cash_session(parse_decimal_input(answer->toStdString()));
        ctx.events.cash_session_changed();
    } catch (const std::exception& e) {
        dialogs.error(CASH_TITLE, QString::fromUtf8(e.what()));
    }
}

void cash_movement_ui(PageContext& ctx, const std::string& kind) {
    using namespace backoffice;
    Dialogs& dialogs = ctx.dialogs;
    // The title is computed before the try block so the catch block can use the same title.
    const QString title = qs(cash_movement_title(kind));
    try {
        if (!ctx.db().current_cash_session()) {
            dialogs.warning(CASH_TITLE, CASH_OPEN_FIRST);
            return;
        }
        // Only withdrawals need the manager PIN; reinforcements go straight to the amount prompt.
        // A refused PIN ends the command without writing anything.
        if (kind == "saida" && !manager_pin_allows(ctx, PinAction::CashWithdrawal)) return;
        // The amount is asked first, then the reason. Cancelling either prompt stops the command
        // before the store is written.
        const std::optional<QString> value = dialogs.ask_string(title, CASH_VALUE_PROMPT);
        if (!value) return;
        const std::optional<QString> reason = dialogs.ask_string(title, CASH_REASON_PROMPT);
        if (!reason) return;
        ctx.db().add_cash_movement(kind, parse_decimal_input(value->toStdString()), reason->toStdString());
        ctx.events.cash_session_changed();
    } catch (const std::exception& e) {
        dialogs.error(title, QString::fromUtf8(e.what()));
    }
}

void close_cash_ui(PageContext& ctx) {
    using namespace backoffice;
    Dialogs& dialogs = ctx.dialogs;
    try {
        const std::optional<Row> session = ctx.db().current_cash_session();
        if (!session) {
            dialogs.warning(CASH_TITLE, CASH_NOT_OPEN);
            return;
        }
        // The PIN is checked after confirming a session exists but before any figure is read, so a
        // refused request never sees the session's totals.
        if (!manager_pin_allows(ctx, PinAction::CloseRegister)) return;
        // The summary is read before the count is asked, because the non-blind prompt shows the
        // expected amount.
        const CashSummary summary = ctx.db().cash_summary(session->integer("id"));
        // A blind count asks for the counted cash before anything expected is shown.
        const bool blind = blind_cash_count_enabled(ctx.cfg);
        const std::optional<QString> answer =
            dialogs.ask_string(CASH_CLOSE_TITLE, blind ? qs(CASH_BLIND_PROMPT) : qs(cash_close_prompt(summary.expected)));
        if (!answer) return;
        const Decimal counted = parse_decimal_input(answer->toStdString());
        // Both questions show counted minus expected. The blind version also lists the session's
        // movements line by line.
        const std::string question =
            blind ? cash_blind_close_question(summary, counted) : cash_close_question(summary.expected, counted);
        // Declining the confirmation leaves the session open and discards the counted value.
        if (!dialogs.ask_yes_no(CASH_CHECK_TITLE, qs(question))) return;
        // The closing message uses the difference returned by the close itself, not the summary
        // read earlier. When that difference is absent, zero is shown.
        const CashSummary closed = ctx.db().close_cash_session(counted);
        ctx.events.cash_session_changed();
        dialogs.information(CASH_TITLE, qs(cash_closed_message(closed.difference.value_or(Decimal(0)))));
    } catch (const std::exception& e) {
        dialogs.error(CASH_TITLE, QString::fromUtf8(e.what()));
    }
}

namespace backoffice {

namespace {

// The column order matches the cells in CashView::rows: date, type, value, detail. Details are
// left-aligned because they hold free text such as movement reasons.
std::vector<ColumnSpec> cash_columns() {
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    return {{"date", "DATA", 175, centre},
            {"type", "TIPO", 160, centre},
            {"value", "VALOR", 145, centre},
            {"detail", "DETALHES", 530, Qt::AlignLeft | Qt::AlignVCenter}};
}

}  // namespace

CashPage::CashPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    // The lambda captures the metrics layout by reference and is used only while the constructor
    // runs.
    auto metric = [&](const char* title, const char* value, const char* caption, const char* accent) {
        return add_metric_card(metrics, this, title, value, caption, accent);
    };
    status_ = metric("Situação do caixa", "Fechado", "Caixa físico deste computador", Palette::CYAN);
    expected_ = metric("Saldo esperado", "R$ 0,00", "Em espécie, após sangrias/reforços", Palette::SUCCESS);
    cash_sales_ = metric("Vendas em dinheiro", "0", "Nesta abertura de caixa", Palette::PURPLE3);
    root->addLayout(metrics);

    QFrame* card = make_card(this);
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
    // Cash that landed outside any register today is never lost from view.
    outside_ = make_label(card, QString(), ui_font(10, true), Palette::WARNING);
    outside_->setObjectName(QStringLiteral("cash_outside_label"));
    outside_->setWordWrap(true);
    outside_->hide();
    cv->addWidget(outside_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    open_ = make_button(card, "Abrir caixa", Palette::PURPLE, Palette::PURPLE2, 38);
    income_ = make_button(card, "＋ Reforço", Palette::CARD2, Palette::HOVER, 38);
    expense_ = make_button(card, "− Sangria", Palette::CARD2, Palette::HOVER, 38);
    close_ = make_button(card, "Fechar e conferir", Palette::CARD2, Palette::HOVER, 38);
    for (QPushButton* b : {open_, income_, expense_, close_}) {
        // Each button is at least 150 wide, even though make_button was called without a width.
        b->setMinimumWidth(150);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    cv->addLayout(buttons);
    root->addWidget(card);

    root->addWidget(make_label(this, "ÚLTIMAS MOVIMENTAÇÕES E FECHAMENTOS", ui_font(10, true), Palette::PURPLE3));

    model_ = new TableModel(cash_columns(), this);
    table_ = make_table(this, model_);
    root->addWidget(table_, 1);

    // The button slots do not refresh the page directly. The page updates when the command emits
    // cash_session_changed, which only happens after a successful store write.
    connect(open_, &QPushButton::clicked, this, [this] { open_cash_ui(ctx_); });
    connect(income_, &QPushButton::clicked, this, [this] { cash_movement_ui(ctx_, "entrada"); });
    connect(expense_, &QPushButton::clicked, this, [this] { cash_movement_ui(ctx_, "saida"); });
    connect(close_, &QPushButton::clicked, this, [this] { close_cash_ui(ctx_); });

    // Sale events also trigger a refresh, because a cash sale changes the expected balance, the
    // sale count and the outside-register line.
    connect(&ctx_.events, &ChangeEvents::cash_session_changed, this, [this] { refresh(); });
    connect(&ctx_.events, &ChangeEvents::sale_finished, this, [this] { refresh(); });
    connect(&ctx_.events, &ChangeEvents::sale_changed, this, [this] { refresh(); });
}

void CashPage::refresh() {
    try {
        const CashView view = load_cash_view(ctx_.db());
        std::vector<TableRow> rows;
        rows.reserve(view.rows.size());
        // Every row gets id 0 because this table is never selected by id; select_row_id(0) would
        // pick the first row.
        for (const auto& cells : view.rows) rows.push_back(table_row(0, cells));
        model_->set_rows(std::move(rows));
        status_->setText(qs(view.status));
        // With a blind count the expected cash of the open session stays hidden until closing.
        const bool hidden = view.open_session && blind_cash_count_enabled(ctx_.cfg);
        expected_->setText(hidden ? QStringLiteral("Oculto") : qs(view.expected));
        cash_sales_->setText(qs(view.cash_sales));
        outside_->setText(qs(view.outside_line));
        outside_->setVisible(!view.outside_line.empty());
    } catch (const std::exception&) {
        // When loading fails, the labels and table keep the values from the last successful
        // refresh.
        ctx_.log_diagnostic("refresh_cash");
    }
}

}  // namespace backoffice
}  // namespace nimbra
