/*
 * The orders page's widgets and actions. The constructor fills in any factory the caller left
 * empty, builds the metric cards, the search bar, the action buttons, the table and the read-only
 * detail, and connects searching, filtering and selecting to refresh or show_selected. refresh
 * reads the figures and the filtered rows from the store and restores the selected id, and
 * show_selected reads that order again and enables each button by its parsed status. Every action
 * reads the selected order again through selected_order. Advancing, delivering and cancelling
 * write through the DB and end in announce, which tells other pages, asks for a sync and
 * refreshes. Failures in actions show an error dialog, while failures in refresh and the detail
 * only go to the diagnostic log.
 */
#include "app/backoffice/orders_page.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/history.h"
#include "app/backoffice/order_dialog.h"
#include "app/backoffice/orders.h"
#include "app/backoffice/sale_changes.h"
#include "app/core/diagnostics.h"
#include "app/core/fiscal_ids.h"
#include "app/core/split_payment.h"
#include "app/payments/nfce.h"
#include "app/pos/finalize.h"
#include "app/pos/payment.h"
#include "app/pos/split_payment_dialog.h"
#include "app/pos/store_bridge.h"
#include "app/printing/order_tickets.h"
#include "app/printing/receipt.h"
#include "app/printing/spooler.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/cash_register_prompt.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/tables.h"
#include "app/ui/theme.h"

namespace nimbra::backoffice {

namespace {

// Key, heading, width and alignment of each column, in the same order as the cells order_list_row
// builds (Nº, ENTREGA, PRAZO, CLIENTE, TELEFONE, SITUAÇÃO, TOTAL, SALDO), so adding or moving a
// column means changing both.
std::vector<ColumnSpec> order_columns() {
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    constexpr Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    return {{"number", "Nº", 64, centre},      {"due", "ENTREGA", 118, centre},  {"mark", "PRAZO", 80, centre},
            {"customer", "CLIENTE", 140, left}, {"phone", "TELEFONE", 115, left}, {"status", "SITUAÇÃO", 150, centre},
            {"total", "TOTAL", 90, centre},     {"balance", "SALDO", 90, centre}};
}

// Row colour by how the due date stands: late orders in the danger colour, today's in the warning
// colour, and an empty string for any other case. refresh hands it to set_rows as that row's
// colour.
const char* due_color(orders::Due due) {
    switch (due) {
        case orders::Due::Late: return Palette::DANGER;
        case orders::Due::Today: return Palette::WARNING;
        default: return "";
    }
}

// The stored status; an unknown one (a newer computer's) stops the action with its message.
orders::Status status_of(const Row& order) {
    const std::optional<orders::Status> s = orders::parse_status(order.text("status"));
    // The exception reaches the catch of whichever action called this, which shows its text in an
    // error dialog, so nothing is stored for an unknown status.
    if (!s) throw std::runtime_error("Situação do pedido desconhecida: " + order.text("status"));
    return *s;
}

// The printer the receipts go to: the configured one, else the printers page's choice.
std::string receipt_printer(PageContext& ctx) {
    std::string name = ctx.cfg_text("printer_name");
    // An empty name is passed on as it stands when neither the setting nor the printers page gives
    // one.
    if (name.empty() && ctx.printer_choice) name = *ctx.printer_choice;
    return name;
}

}  // namespace

OrdersPage::OrdersPage(PageContext& context, QWidget* parent, OrdersPageOptions options)
    : Page(context, parent), options_(std::move(options)) {
    // Each default is set only when the caller left the option empty, so a caller's spooler,
    // fiscal service or URL opener is kept as given.
    if (!options_.spooler) options_.spooler = [] { return make_system_spooler(); };
    if (!options_.fiscal)
        options_.fiscal = [this]() -> std::unique_ptr<FiscalService> {
            // The service gets a callable instead of settings, so the NFC-e settings come from
            // ctx_.cfg whenever the service asks for them. A new service is built each time the
            // factory is called.
            return std::make_unique<NfceFiscalService>([this] { return nfce_settings_from_config(ctx_.cfg); });
        };
    if (!options_.open_url) options_.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    // The cards' value labels are kept as members so refresh can overwrite their text. The "0" and
    // "R$ 0,00" only show until the first refresh.
    open_ = add_metric_card(metrics, this, "Em aberto", "0", "pedidos a entregar", Palette::PURPLE3);
    today_ = add_metric_card(metrics, this, "Para hoje", "0", "entrega prevista hoje", Palette::WARNING);
    late_ = add_metric_card(metrics, this, "Atrasados", "0", "passaram da entrega", Palette::DANGER);
    receivable_ = add_metric_card(metrics, this, "A receber", "R$ 0,00", "saldo dos pedidos abertos", Palette::SUCCESS);
    root->addLayout(metrics);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    search_ = make_search_entry(this, QStringLiteral("Buscar por número, cliente, CPF/CNPJ ou telefone"));
    search_->setObjectName(QStringLiteral("orders_search"));
    bar->addWidget(search_, 1);
    QStringList filters;
    for (const char* f : ORDER_FILTERS) filters << QString::fromUtf8(f);
    filter_ = make_filter_combo(this, filters, 190);
    filter_->setObjectName(QStringLiteral("orders_filter"));
    bar->addWidget(filter_);
    root->addLayout(bar);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    // With no order selected, the label is the generic one that next_status_label gives for
    // nullopt.
    advance_ = make_button(this, qs(next_status_label(std::nullopt)), Palette::PURPLE, Palette::PURPLE2, 36, 150);
    deliver_ = make_button(this, QStringLiteral("Entregar"), Palette::PURPLE, Palette::PURPLE2, 36, 100);
    print_ = make_button(this, QStringLiteral("Imprimir"), Palette::CARD2, Palette::HOVER, 36, 100);
    notify_ = make_button(this, QStringLiteral("Avisar cliente"), Palette::CARD2, Palette::HOVER, 36, 120);
    cancel_ = make_button(this, QStringLiteral("Cancelar pedido"), "#5a2430", "#7a2f3e", 36, 130);
    for (QPushButton* b : {advance_, deliver_, print_, notify_}) actions->addWidget(b);
    actions->addStretch(1);
    // The stretch pushes the cancel button to the far right, apart from the other actions.
    actions->addWidget(cancel_);
    root->addLayout(actions);

    auto* body = new QHBoxLayout();
    body->setSpacing(12);
    model_ = new TableModel(order_columns(), this);
    table_ = make_table(this, model_);
    table_->setObjectName(QStringLiteral("orders_table"));
    body->addWidget(table_, 5);
    detail_ = new QPlainTextEdit(this);
    detail_->setObjectName(QStringLiteral("order_detail"));
    detail_->setReadOnly(true);
    detail_->setFont(ui_font(9));
    detail_->setMinimumWidth(300);
    detail_->setPlaceholderText(QStringLiteral("Selecione um pedido para ver itens, pagamentos e histórico."));
    detail_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                          "border-radius: 10px; padding: 8px; }")
                               .arg(Palette::CARD, Palette::TEXT, Palette::BORDER));
    body->addWidget(detail_, 2);
    root->addLayout(body, 1);

    // Every keystroke in the search box and every change of filter runs a new query on the store.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(filter_, &QComboBox::currentTextChanged, this, [this] { refresh(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { show_selected(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // set_rows replaced the selection model's rows; the detail follows.
        show_selected();
    });
    connect(advance_, &QPushButton::clicked, this, [this] { advance_selected(); });
    connect(deliver_, &QPushButton::clicked, this, [this] { deliver_selected(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel_selected(); });
    connect(print_, &QPushButton::clicked, this, [this] { print_selected(); });
    connect(notify_, &QPushButton::clicked, this, [this] { notify_selected(); });

    // A hidden page reads its rows when it is raised (shown).
    connect(&ctx_.events, &ChangeEvents::orders_changed, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&ctx_.events, &ChangeEvents::sync_merged, this, [this] {
        if (isVisible()) refresh();
    });
}

void OrdersPage::refresh() {
    // The selected id is taken before set_rows, because resetting the model drops the table's
    // selection.
    const std::optional<std::int64_t> keep = selected_id();
    try {
        DB& db = ctx_.db();
        // The four card figures come from the store independently of the current filter and search
        // text.
        const OrderFigures figures = db.order_figures();
        open_->setText(QString::number(figures.open));
        today_->setText(QString::number(figures.due_today));
        late_->setText(QString::number(figures.late));
        receivable_->setText(qs(money(figures.receivable)));
        // The store's clock decides PRAZO, so "HOJE" and "ATRASADO" follow the database's now, not
        // this computer's.
        const std::string now = db.now_text();
        std::vector<TableRow> rows;
        std::vector<QString> colors;
        for (const Row& order :
             db.orders_list(order_filter(filter_->currentText().toStdString(), search_->text().toStdString()))) {
            OrderListRow r = order_list_row(order, now);
            rows.push_back(table_row(r.id, std::move(r.cells)));
            // One colour per row, in the same order as rows, since set_rows pairs them by
            // position.
            colors.push_back(QString::fromUtf8(due_color(r.due)));
        }
        model_->set_rows(std::move(rows), std::move(colors));
        // When the kept order is no longer in the filtered list, nothing ends up selected and the
        // detail clears.
        if (keep) select_order(*keep);
    } catch (const std::exception&) {
        // On a failed read, the cards may already hold new figures while the table keeps its
        // previous rows.
        ctx_.log_diagnostic("refresh_orders");
    }
    // This runs after the try even when the read failed, so the detail and the buttons always
    // match whatever is selected now.
    show_selected();
}

bool OrdersPage::select_order(std::int64_t order_id) {
    // select_row_id reports whether the id was among the table's rows. show_selected runs either
    // way.
    const bool found = select_row_id(table_, order_id);
    show_selected();
    return found;
}

std::optional<std::int64_t> OrdersPage::selected_id() const { return selected_row_id(table_); }

void OrdersPage::show_selected() {
    std::optional<Row> order;
    const std::optional<std::int64_t> id = selected_id();
    try {
        // The order is read again from the store rather than taken from the table's cells, so the
        // detail shows the stored state.
        if (id) order = ctx_.db().order(*id);
        if (order)
            detail_->setPlainText(
                qs(order_detail_text(*order, ctx_.db().order_payments(*id), ctx_.db().order_events(*id))));
    } catch (const std::exception&) {
        ctx_.log_diagnostic("order_detail");
        // A failed read clears the detail and leaves every button disabled, as if nothing were
        // selected.
        order.reset();
    }
    if (!order) detail_->clear();
    // Without an order, or with a status this computer does not know, nothing is offered.
    bool known = false;
    // This placeholder is never used on its own: every check below also tests `known`.
    orders::Status status = orders::Status::Cancelled;
    // A status that parse_status does not recognise leaves `known` false, which disables advance,
    // deliver, notify and cancel. Printing still depends only on having an order.
    if (const std::optional<orders::Status> s = order ? orders::parse_status(order->text("status")) : std::nullopt) {
        known = true;
        status = *s;
    }
    const std::optional<orders::Status> next = known ? next_status(status) : std::nullopt;
    advance_->setText(qs(next_status_label(next)));
    advance_->setEnabled(next.has_value());
    deliver_->setEnabled(known && status == orders::Status::Ready);
    notify_->setEnabled(known && status == orders::Status::Ready);
    // Cancel is offered only where the rules would allow the move to Cancelled. cancel_selected
    // checks the same move again before acting.
    cancel_->setEnabled(known && orders::move_problem(status, orders::Status::Cancelled).empty());
    print_->setEnabled(order.has_value());
}

std::optional<Row> OrdersPage::selected_order(const char* title) {
    std::optional<Row> order;
    // An order that was selected but is gone from the store gets the same warning as no selection.
    if (const auto id = selected_id()) order = ctx_.db().order(*id);
    if (!order) ctx_.dialogs.warning(qs(title), qs(ORDER_SELECT_MESSAGE));
    return order;
}

void OrdersPage::announce(std::int64_t order_id) {
    // The other pages hear about the change first. Then the sync request and the page's own
    // refresh follow.
    ctx_.events.orders_changed(order_id);
    ctx_.host.request_sync(120);
    refresh();
    // refresh only restores the selection it found. This then selects order_id explicitly, and
    // finds nothing when the new status falls outside the filter, e.g. an order moved out of
    // "Aguardando arte" while that filter is shown.
    select_order(order_id);
}

void OrdersPage::advance_selected() {
    try {
        const std::optional<Row> order = selected_order(ORDER_TITLE);
        if (!order) return;
        const orders::Status status = status_of(*order);
        const std::optional<orders::Status> next = next_status(status);
        // There is no next step for Ready, so it points to delivery. Every other status without a
        // next step gets the final message.
        if (!next) {
            ctx_.dialogs.warning(qs(ORDER_TITLE), status == orders::Status::Ready
                                                      ? QStringLiteral("O pedido está pronto: use \"Entregar\".")
                                                      : QStringLiteral("Este pedido não muda mais de situação."));
            return;
        }
        ctx_.db().move_order_status(order->integer("id"), *next, ctx_.operator_name());
        announce(order->integer("id"));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(qs(ORDER_TITLE), QString::fromUtf8(e.what()));
    }
}

void OrdersPage::deliver_selected() {
    const QString title = qs(DELIVER_TITLE);
    Dialogs& dialogs = ctx_.dialogs;
    // The key is declared outside the try so that the catch can still report an NFC-e that was
    // authorised when a later step throws.
    std::string authorised_key;
    try {
        const std::optional<Row> order = selected_order(DELIVER_TITLE);
        if (!order) return;
        const std::int64_t id = order->integer("id");
        // The delivery rules are checked against the status as stored, not as shown when the
        // button was enabled.
        if (const std::string problem = orders::delivery_problem(status_of(*order)); !problem.empty()) {
            dialogs.warning(title, qs(problem));
            return;
        }
        DB& db = ctx_.db();
        const Decimal total = order->amount("total");
        const Decimal balance = orders::balance(total, order->amount("paid"));
        // The balance through the payment window in parts; an order paid in full needs none.
        std::vector<PaymentPart> handed;
        Decimal change;
        // The payment window is skipped when the balance is zero or less. Then `handed` stays
        // empty and `change` stays zero.
        if (balance.signum() > 0) {
            pos::PartsRequest request;
            request.total = balance;
            request.heading = "Saldo do pedido " + order->text("number");
            request.total_caption = "SALDO A RECEBER";
            request.pix = pix_settings_from_config(ctx_.cfg);
            const std::optional<std::vector<PaymentPart>> parts = pos::SplitPaymentDialog::ask(request, ctx_.host.window_widget());
            // Closing the payment window abandons the delivery before anything is stored or sent.
            if (!parts) return;
            handed = *parts;
            const SplitState split = evaluate_split(balance, handed);
            change = split.change;
            // Only the cash applied to the balance counts here, not the change, so the register is
            // asked for only when cash really comes in.
            const Decimal cash = cash_part(applied_parts(balance, handed));
            // The register is offered only for a cash part, when this setup asks for it and no
            // session is open. Giving up aborts the delivery, and any other answer goes on.
            if (cash.signum() > 0 && asks_for_register(ctx_) && !db.current_cash_session() &&
                offer_to_open_register(ctx_, title, qs(closed_register_text(cash)), QStringLiteral("Entregar sem caixa")) ==
                    ClosedRegister::GaveUp)
                return;
        }

        Cart cart;
        std::vector<std::string> notes;
        read_order_lines(order->text("items_json"), cart, notes);
        SaleDetails details;
        details.operator_name = ctx_.operator_name();
        // The NFC-e at delivery, as the counter asks for it: the deposits as received, then the balance.
        const NfceSettings nfce = nfce_settings_from_config(ctx_.cfg);
        // The NFC-e is requested only in the "integrador_rest" mode. In any other mode, details
        // carries just the operator and no fiscal status.
        if (nfce.fiscal_mode == "integrador_rest") {
            std::vector<PaymentPart> payments;
            for (const Row& p : db.order_payments(id))
                if (p.text("kind") == "sinal") payments.push_back(PaymentPart{p.text("method"), p.amount("amount")});
            payments.insert(payments.end(), handed.begin(), handed.end());
            // The buyer is named on the NFC-e only when the stored document parses, and then with
            // its digits and the customer's name.
            if (const auto doc = fiscal::parse_document(order->text("customer_document"))) {
                details.buyer_document = doc->digits;
                details.buyer_name = order->text("customer_name");
            }
            DbSaleStore products(db);
            const std::unique_ptr<FiscalService> fiscal = options_.fiscal();
            const NfceResult result = fiscal->try_nfce(nfce_request_for(cart, products, order->amount("discount"), payments,
                                                                        change, details.buyer_document, details.buyer_name));
            // Only "AUTORIZADA" fills the access key, protocol and QR data and arms authorised_key
            // for the catch below.
            if (result.status == "AUTORIZADA") {
                details.fiscal_status = result.status;
                details.access_key = result.access_key;
                details.protocol = result.protocol;
                details.raw_response = json_response_text(result.raw);
                details.nfce = SaleNfceAnswer{result.qrcode, result.url_consulta, result.authorized_at};
                authorised_key = result.access_key;
            } else {
                const std::string message = result.message.empty() ? std::string("Não autorizada") : result.message;
                // On any other answer, "no" abandons the delivery with nothing stored. "Yes"
                // stores the sale with the returned status and no key.
                if (!dialogs.ask_yes_no(QStringLiteral("NFC-e"), qs(message + "\n\nSalvar como comprovante local?"))) return;
                details.fiscal_status = result.status;
            }
        }

        // Once deliver_order returns, the sale is stored. Clearing the key keeps a later failure
        // in events or printing from logging the NFC-e as unsaved.
        const std::int64_t sale_id = db.deliver_order(id, handed, ctx_.operator_name(), details);
        authorised_key.clear();
        RowSet products;
        for (const CartItem& item : cart)
            if (item.id) products.ids.push_back(*item.id);
        ctx_.events.sale_finished(sale_id, products);
        // The register's pages are told only when part of what was handed now was cash.
        if (cash_part(handed).signum() > 0) ctx_.events.cash_session_changed();
        announce(id);

        // The receipt of the sale as stored, on the receipt printer.
        std::string printed;
        // The receipt is built from the sale as stored. A print failure does not undo the delivery
        // and is only added to the final message.
        if (const std::optional<Row> sale = db.sale_by_id(sale_id)) {
            const std::unique_ptr<PrintSpooler> spooler = options_.spooler();
            const PrintResult result =
                print_job(*spooler,
                          receipt_print_job(receipt_shop_from_config(ctx_.cfg),
                                            stored_sale_receipt(*sale, db.sale_items(sale_id), db.sale_returns(sale_id))),
                          receipt_printer(ctx_));
            if (!result.ok) printed = "\n\nO cupom não foi impresso: " + result.message;
        }
        std::string text = "Pedido nº " + order->text("number") + " entregue.\nVenda nº " + std::to_string(sale_id) +
                           " registrada.";
        if (balance.signum() > 0) text += "\nSaldo recebido: " + money(balance);
        if (change.signum() > 0) text += "\nTroco: " + money(change);
        dialogs.information(title, qs(text + printed));
    } catch (const std::exception& e) {
        ctx_.log_diagnostic("deliver_order");
        std::string text = e.what();
        // The integrator issued a document no stored sale carries: its key goes to the log.
        if (!authorised_key.empty())
            ctx_.diagnostics.log_diagnostic("deliver_order",
                                            "NFC-e autorizada sem entrega registrada: chave de acesso " + authorised_key +
                                                ". Erro ao salvar: " + text,
                                            "");
        if (!authorised_key.empty())
            text += "\n\nA NFC-e já foi autorizada pelo integrador, mas a entrega não foi salva.\nChave de acesso: " +
                    authorised_key + "\nEsses dados foram gravados no registro de diagnóstico.";
        dialogs.error(title, qs(text));
    }
}

void OrdersPage::cancel_selected() {
    const QString title = qs(CANCEL_ORDER_TITLE);
    Dialogs& dialogs = ctx_.dialogs;
    try {
        const std::optional<Row> order = selected_order(CANCEL_ORDER_TITLE);
        if (!order) return;
        const std::int64_t id = order->integer("id");
        if (const std::string problem = orders::move_problem(status_of(*order), orders::Status::Cancelled);
            !problem.empty()) {
            dialogs.warning(title, qs(problem));
            return;
        }
        if (!manager_pin_allows(ctx_, PinAction::CancelOrder)) return;
        std::string reason;
        for (;;) {
            // The reason is asked again until its trimmed text is not empty. Cancelling the prompt
            // stops everything, with nothing changed.
            const std::optional<QString> typed = dialogs.ask_string(title, qs(cancel_order_prompt(*order)));
            if (!typed) return;
            reason = typed->trimmed().toStdString();
            if (!reason.empty()) break;
            dialogs.warning(title, QStringLiteral("Informe o motivo do cancelamento."));
        }
        // The deposit's cash goes back out of the open register; with none open, one is offered.
        Decimal cash;
        // The net cash paid is the sum of cash payments: "estorno" entries count negative, every
        // other kind positive. For example, a R$ 50,00 cash deposit and a R$ 20,00 refund give
        // 30,00.
        for (const Row& p : ctx_.db().order_payments(id))
            if (p.text("method") == CASH_METHOD)
                cash += p.text("kind") == "estorno" ? -p.amount("amount") : p.amount("amount");
        CashRefund how = CashRefund::InOpenSession;
        // A register question arises only when net cash must go back and no session is open.
        // Otherwise the refund stays InOpenSession.
        if (cash.signum() > 0 && !ctx_.db().current_cash_session()) {
            if (!asks_for_register(ctx_)) {
                // When this setup does not offer to open a register, a yes here refunds outside
                // any register, and a no abandons the cancellation.
                if (!dialogs.ask_yes_no(title, qs(no_open_session_question(cash)))) return;
                how = CashRefund::NoCashMovement;
            } else {
                const QString situation = QStringLiteral("Não há caixa aberto para devolver ") + qs(money(cash)) +
                                          QStringLiteral(" do sinal em dinheiro.\nSem caixa, o dinheiro é devolvido fora "
                                                         "dele e nenhuma movimentação é registrada.");
                switch (offer_to_open_register(ctx_, title, situation, QStringLiteral("Devolver sem caixa"))) {
                    // Opening a register keeps InOpenSession, so the refund is recorded as a
                    // movement of the session just opened.
                    case ClosedRegister::Opened: break;
                    case ClosedRegister::Outside: how = CashRefund::NoCashMovement; break;
                    case ClosedRegister::GaveUp: return;
                }
            }
        }
        const OrderCancelOutcome outcome = ctx_.db().cancel_order(id, ctx_.operator_name(), reason, how);
        // The register's pages are told only when the cancellation produced a cash movement.
        if (outcome.cash_movement) ctx_.events.cash_session_changed();
        announce(id);
        // The message uses the order as read before cancelling, together with what cancel_order
        // reports was handed back.
        dialogs.information(title, qs(order_cancelled_message(*order, outcome)));
    } catch (const std::exception& e) {
        ctx_.log_diagnostic("cancel_order");
        dialogs.error(title, QString::fromUtf8(e.what()));
    }
}

void OrdersPage::print_selected() {
    const QString title = QStringLiteral("Impressão");
    try {
        const std::optional<Row> order = selected_order(ORDER_TITLE);
        if (!order) return;
        // order_ticket throws on unreadable stored lines, which ends in the error dialog before
        // anything prints.
        const OrderTicket ticket = order_ticket(*order);
        const ReceiptShop shop = receipt_shop_from_config(ctx_.cfg);
        const std::unique_ptr<PrintSpooler> spooler = options_.spooler();
        const std::string printer = receipt_printer(ctx_);
        // The customer's copy, then the production's: two tickets, cut apart.
        for (const std::string& text : {build_order_customer_copy(shop, ticket), build_order_production_copy(shop, ticket)}) {
            const PrintResult result = print_job(*spooler, PrintJob{text, std::nullopt}, printer);
            // The first failed ticket stops the loop, so a failed customer copy also skips the
            // production copy.
            if (!result.ok) {
                ctx_.dialogs.warning(title, qs(result.message));
                return;
            }
        }
        ctx_.dialogs.information(title, QStringLiteral("Via do cliente e via da produção do pedido nº ") +
                                            qs(order->text("number")) + QStringLiteral(" enviadas para impressão."));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(title, QString::fromUtf8(e.what()));
    }
}

void OrdersPage::notify_selected() {
    const QString title = qs(NOTIFY_TITLE);
    try {
        const std::optional<Row> order = selected_order(NOTIFY_TITLE);
        if (!order) return;
        // The status is checked again, since the store may have changed after the button was
        // enabled.
        if (status_of(*order) != orders::Status::Ready) {
            ctx_.dialogs.warning(title, QStringLiteral("Só um pedido \"Pronto para retirada\" é avisado ao cliente."));
            return;
        }
        const std::string message =
            orders::ready_message(order->text("customer_name"), order->text("number"),
                                  orders::balance(order->amount("total"), order->amount("paid")), ctx_.cfg_text("company_name"));
        std::string error;
        // When no link can be made from the stored phone, whatsapp_link leaves its reason in
        // `error`. That reason is shown together with the hint.
        const std::optional<std::string> link = orders::whatsapp_link(order->text("customer_phone"), message, &error);
        if (!link) {
            ctx_.dialogs.warning(title, qs(error + "\nCadastre o celular do cliente para avisá-lo pelo WhatsApp."));
            return;
        }
        // The link is parsed in strict mode. When the opener reports failure, the address is shown
        // so it can be copied by hand.
        if (!options_.open_url(QUrl(QString::fromStdString(*link), QUrl::StrictMode)))
            ctx_.dialogs.warning(title, QStringLiteral("Não foi possível abrir o navegador. Endereço:\n") + qs(*link));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(title, QString::fromUtf8(e.what()));
    }
}

}  // namespace nimbra::backoffice
