/*
 * Runs the counter page of the point of sale: the scanner bar, the cart table, the product list
 * and the closing panel with totals, payment method and finishing. The sale in progress lives in
 * the shared PageContext (the cart and the discount text), not in the widgets. Each action hands
 * that state to a free function in nimbra and applies what it returns, such as a notice, a cart
 * refresh or cleared inputs. refresh_cart copies the cart into the table and labels, then
 * update_totals recomputes the panel from a snapshot taken by fields(). finalize builds a
 * SaleFinalizer from the store, the fiscal service, a lazily opened printer and the nested
 * Counter, through which the finalizer calls back into the page. arrange switches between a tall
 * and a short layout as the page is resized.
 */
#include "app/pos/pdv_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/backoffice/order_dialog.h"
#include "app/core/blanks.h"
#include "app/core/local_time.h"
#include "app/core/manager_pin.h"
#include "app/payments/nfce.h"
#include "app/pos/buyer_field.h"
#include "app/pos/catalogue.h"
#include "app/pos/catalogue_widget.h"
#include "app/pos/measure_dialog.h"
#include "app/pos/payment_dialog.h"
#include "app/pos/split_payment_dialog.h"
#include "app/pos/store_bridge.h"
#include "app/pos/totals.h"
#include "app/printing/printer_texts.h"
#include "app/printing/spooler.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/cash_register_prompt.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {

namespace pos {
namespace {

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// UTF-8, the reverse of qs.
std::string ss(const QString& text) { return text.toStdString(); }

// Without autoDefault, Enter in the code or amount fields never presses a button that merely holds
// focus.
QPushButton* flat_button(QWidget* parent, const QString& text, const char* fill, const char* hover, int height = 38) {
    auto* b = new QPushButton(text, parent);
    style_button(b, fill, hover, Palette::TEXT, 10, height);
    b->setFont(ui_font(10, true));
    b->setAutoDefault(false);
    return b;
}

QFrame* strip(QWidget* parent, const char* name, const char* fill, const char* border, int radius = 14) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromUtf8(name));
    style_frame(frame, fill, radius, border);
    return frame;
}

QLabel* caption(QWidget* parent, const char* text) {
    return make_label(parent, QString::fromUtf8(text), ui_font(9, true), Palette::MUTED);
}

// The "selected" property records the style applied, and update_totals compares against it to
// restyle only the buttons whose state changes.
void method_button_style(QPushButton* b, bool selected) {
    style_button(b, selected ? Palette::PURPLE : Palette::CARD2, Palette::PURPLE, Palette::TEXT, 8, 30);
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0 4px; }"));
    b->setProperty("selected", selected);
}

// Takes the text before the first '@'; with no '@', find returns npos and the whole text is kept.
// An address that starts with '@' gives an empty name and so "Operador".
std::string operator_name(const std::string& email) {
    const std::string name = email.substr(0, email.find('@'));
    return name.empty() ? std::string("Operador") : name;
}

// The chosen short name, else the e-mail's name as before.
QString operator_caption(const PageContext& ctx) {
    // Trimmed, so a saved name made only of blanks falls back to the e-mail's name.
    const std::string chosen(trim_blanks(ctx.cfg_text("counter_operator")));
    return QStringLiteral("CAIXA 01    •    ") + qs(chosen.empty() ? operator_name(ctx.user_email) : chosen);
}

// Checked in choose_operator after whitespace is collapsed.
constexpr qsizetype kOperatorChars = 30;
// Below this height the counter sets its three cards side by side.
constexpr int kShortPageHeight = 640;

}  // namespace

// ---------------------------------------------------------------- window side of finishing

class PdvPage::Counter final : public CounterUi {
public:
    // Implements the callbacks SaleFinalizer uses during finishing. It holds a reference to the
    // page, which owns it through counter_, so the page outlives it.
    explicit Counter(PdvPage& page) : page_(page) {}

    void show(const Notice& notice) override { page_.show_notice(notice); }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return page_.ctx_.dialogs.ask_yes_no(qs(title), qs(text));
    }
    // Payment windows are parented to the host window rather than the page.
    std::optional<PaymentResult> open_payment_window(const PaymentWindowPlan& plan) override {
        return PaymentDialog::ask(plan, page_.ctx_.host.window_widget());
    }
    std::optional<std::vector<PaymentPart>> open_parts_window(const PartsRequest& request) override {
        return SplitPaymentDialog::ask(request, page_.ctx_.host.window_widget());
    }
    void show_pix_page() override { page_.ctx_.host.show_page("pix"); }
    // Returns true for every outcome except GaveUp, so the sale goes on once the register is
    // opened or selling without it is chosen.
    bool cash_register_closed(const Decimal& total) override {
        return offer_to_open_register(page_.ctx_, QStringLiteral("Caixa fechado"), qs(closed_register_text(total)),
                                      QStringLiteral("Vender sem caixa")) != ClosedRegister::GaveUp;
    }
    // The finalizer has rewritten finishing_.received_text. It is copied into the field, and the
    // totals follow.
    void received_text_changed() override {
        page_.received_->setText(qs(page_.finishing_.received_text));
        page_.update_totals();
    }
    // An empty name when no printer has been chosen.
    std::string printers_page_selection() override { return page_.ctx_.printer_choice.value_or(std::string()); }
    // finishing_ now holds the fields as the finalizer left them after the sale.
    // finishing_products_ holds the ids collected in finalize before the cart was emptied, and
    // they go out with sale_finished so product rows can be reread.
    void sale_reset(std::int64_t sale_id) override {
        page_.write_fields(page_.finishing_);
        page_.refresh_cart();
        page_.ctx_.events.sale_finished(sale_id, page_.finishing_products_);
        page_.ctx_.host.request_sync(120);
        // The next customer's first scan goes straight into the code field.
        page_.quick_code_->setFocus(Qt::OtherFocusReason);
    }
    std::optional<SaleBuyer> ask_buyer(const Decimal& total) override {
        // The buyer dialog is parented to the host window; an empty or absent answer leaves the
        // buyer field as it was.
        std::optional<SaleBuyer> buyer = BuyerDialog::ask(page_.ctx_, total, page_.ctx_.host.window_widget());
        // Named here, it stays on the sale even when the payment is then left.
        if (buyer && !buyer->empty()) page_.buyer_field_->set_buyer(*buyer);
        return buyer;
    }

private:
    PdvPage& page_;
};

// ---------------------------------------------------------------- construction

PdvPage::PdvPage(PageContext& context, QWidget* parent)
    : Page(context, parent), counter_(std::make_unique<Counter>(*this)), clock_([] { return local_iso_now(); }) {
    setObjectName(QStringLiteral("pdvPage"));
    // build must run before subscribe, which connects discount_, and before refresh_products,
    // which reads search_ and catalogue_model_.
    build();
    subscribe();
    refresh_products();
    // A cart kept over a sign-out is shown at once, so it is never sold unseen.
    if (!ctx_.cart.empty()) refresh_cart();
}

void PdvPage::subscribe() {
    // Three change events feed the same row set into the catalogue model, so a product edit, a
    // finished sale or a merged sync each refresh only the rows they name.
    ChangeEvents& events = ctx_.events;
    // Only the rows of the products a change names are read again.
    connect(&events, &ChangeEvents::products_changed, this,
            [this](const RowSet& products) { catalogue_model_->apply(products); });
    connect(&events, &ChangeEvents::sale_finished, this,
            [this](std::int64_t, const RowSet& products) { catalogue_model_->apply(products); });
    connect(&events, &ChangeEvents::sync_merged, this,
            [this](const SyncMerged& merged) { catalogue_model_->apply(merged.products); });
    // Loading a quote replaces the cart and the discount.
    connect(&events, &ChangeEvents::quote_loaded, this, [this] {
        // Setting the text fires both textChanged handlers on discount_: the one below writes the
        // value back to ctx_.discount_text and signals the sale change, and the one in
        // build_closing_panel recomputes the totals.
        discount_->setText(qs(ctx_.discount_text));
        refresh_cart();
    });
    connect(&events, &ChangeEvents::printer_refreshed, this, [this](const QString& selected) {
        // counter_printer_caption turns the selected printer into the footer line; printer_lbl_
        // may be hidden in a short window.
        printer_lbl_->setText(qs(counter_printer_caption(ss(selected))));
    });
    // The discount as typed is part of the sale in progress.
    connect(discount_, &QLineEdit::textChanged, this, [this](const QString& text) {
        ctx_.discount_text = ss(text);
        ctx_.events.sale_in_progress_changed();
    });
}

void PdvPage::shown() {
    // Focus goes to the code field 80 ms after the page is shown, unless a widget inside the page
    // already holds it.
    QTimer::singleShot(80, this, [this] {
        // A field the cashier clicked into meanwhile keeps the focus (and its selection).
        const QWidget* focused = QApplication::focusWidget();
        if (focused && isAncestorOf(focused)) return;
        quick_code_->setFocus(Qt::OtherFocusReason);
    });
}

// Returns true for every action handled here. Any value outside the listed cases falls through to
// false.
bool PdvPage::run(PageAction action) {
    switch (action) {
        case PageAction::focus_code: quick_code_->setFocus(Qt::ShortcutFocusReason); return true;
        case PageAction::focus_search: search_->setFocus(Qt::ShortcutFocusReason); return true;
        case PageAction::remove_item: remove_item(); return true;
        case PageAction::clear_cart: clear_cart(); return true;
        case PageAction::finalize: finalize(false); return true;
        case PageAction::finalize_print: finalize(true); return true;
        case PageAction::set_buyer: buyer_field_->activate(); return true;
    }
    return false;
}

PdvPage::~PdvPage() = default;

// The three cards are built before the grid holds them, and arrange places them. The hotkey bar
// must exist before that call because arrange shows or hides it.
void PdvPage::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    header_ = build_header();
    root->addWidget(header_);
    root->addWidget(build_scanner_bar());

    centre_ = new QGridLayout;
    centre_->setHorizontalSpacing(12);
    centre_->setVerticalSpacing(10);
    items_card_ = build_items_card();
    catalogue_card_ = build_catalogue_card();
    closing_card_ = build_closing_panel();
    root->addLayout(centre_, 1);
    hotkeys_ = build_hotkey_bar();
    root->addWidget(hotkeys_);
    // The grid is still empty here, so arrange runs fully even when the stored mode already reads
    // tall.
    arrange(false);
}

void PdvPage::arrange(bool short_window) {
    // A tall window stacks the cart over the product list beside the closing panel; a short
    // one (a laptop's 768 rows less the taskbar) sets the three side by side, so the cart
    // keeps its lines in view, and leaves the keys to the footer's list.
    if (short_window == short_window_ && centre_->count() > 0) return;
    short_window_ = short_window;
    // Each card is taken out and placed again in its new cell.
    for (QWidget* w : {items_card_, catalogue_card_, closing_card_}) centre_->removeWidget(w);
    // Columns and rows 0 to 2 cover both layouts, so no stretch is left over from the other one.
    // Going from tall to short would otherwise keep row 1's stretch of 2.
    for (int i = 0; i < 3; ++i) {
        centre_->setColumnStretch(i, 0);
        centre_->setRowStretch(i, 0);
    }
    if (short_window) {
        centre_->addWidget(items_card_, 0, 0);
        centre_->addWidget(catalogue_card_, 0, 1);
        centre_->addWidget(closing_card_, 0, 2);
        // 10:6:7 gives the cart 10/23, about 43% of the width, the product list about 26% and the
        // closing panel about 30%.
        centre_->setColumnStretch(0, 10);
        centre_->setColumnStretch(1, 6);
        centre_->setColumnStretch(2, 7);
        centre_->setRowStretch(0, 1);
    } else {
        centre_->addWidget(items_card_, 0, 0);
        centre_->addWidget(catalogue_card_, 1, 0);
        // The closing panel spans both rows of column 1, beside the cart and the product list.
        centre_->addWidget(closing_card_, 0, 1, 2, 1);
        // Tall window: column stretches 8:4 give the left pair two thirds of the width, and row
        // stretches 3:2 give the cart 60% of the height.
        centre_->setColumnStretch(0, 8);
        centre_->setColumnStretch(1, 4);
        centre_->setRowStretch(0, 3);
        centre_->setRowStretch(1, 2);
    }
    hotkeys_->setVisible(!short_window);
    for (QTableView* table : {cart_table_, product_tree_}) {
        // Short windows use 32 px rows so more cart lines fit.
        table->verticalHeader()->setMinimumSectionSize(short_window ? 32 : TABLE_ROW_HEIGHT);
        table->verticalHeader()->setDefaultSectionSize(short_window ? 32 : TABLE_ROW_HEIGHT);
    }
    header_->setVisible(!short_window);
    closing_title_->setVisible(!short_window);
    // The hint stays at hand as the change line's tooltip.
    hint_lbl_->setVisible(!short_window);
    QHeaderView* cart_header = cart_table_->horizontalHeader();
    // Name keeps its stretch in both modes. The other columns fit their contents when short, and
    // get back their fixed widths from CartTableModel::width when tall.
    for (int c = 0; c < CartTableModel::ColumnCount; ++c) {
        if (c == CartTableModel::Name) continue;
        cart_header->setSectionResizeMode(c, short_window ? QHeaderView::ResizeToContents : QHeaderView::Fixed);
        if (!short_window) cart_table_->setColumnWidth(c, CartTableModel::width(c));
    }
    // The total drops from 37 pt to 24 pt, which shrinks the panel's minimum width measured below.
    total_lbl_->setFont(ui_font(short_window ? 24 : 37, true));
    buyer_field_->set_compact(short_window);
    closing_layout_->setSpacing(short_window ? 2 : 4);
    // The footer names the printer too; a short panel keeps its rows for the sale.
    printer_lbl_->setVisible(!short_window);
    finalize_button_->setFixedHeight(short_window ? 32 : 36);
    finalize_print_button_->setFixedHeight(short_window ? 28 : 32);
    // The panel never cuts its rows sideways (fonts differ from system to system): its column
    // is at least as wide as they need, and the cart and product list give way.
    QWidget* body = closing_scroll_->widget();
    // The layout is activated so that minimumSizeHint reflects the fonts, spacing and heights just
    // changed.
    body->layout()->activate();
    // The vertical scrollbar's width is added because horizontal scrolling is off: without it a
    // scrollbar appearing would cut the panel's rows.
    closing_scroll_->setMinimumWidth(body->minimumSizeHint().width() +
                                     closing_scroll_->verticalScrollBar()->sizeHint().width());
}

void PdvPage::resizeEvent(QResizeEvent* event) {
    Page::resizeEvent(event);
    // Short below 640 px. A page 600 px high is laid out side by side, and one 700 px high is
    // stacked.
    arrange(event->size().height() < kShortPageHeight);
}

QWidget* PdvPage::build_header() {
    QFrame* header = strip(this, "pdvHeader", Palette::FEATURE, Palette::BORDER);
    header->setFixedHeight(55);
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(18, 0, 18, 0);
    h->setSpacing(16);
    h->addWidget(make_label(header, QStringLiteral("●  FRENTE DE CAIXA"), ui_font(11, true), Palette::CYAN));
    h->addWidget(make_label(header, QStringLiteral("VENDA EM ANDAMENTO"), ui_font(10, true), Palette::MUTED), 1);
    // The label and button are created here but added to the scanner bar, which takes them over.
    // build_header must therefore run before build_scanner_bar.
    operator_lbl_ = make_label(header, operator_caption(ctx_), ui_font(10, true), Palette::TEXT);
    operator_button_ = new QPushButton(QStringLiteral("✎ Trocar"), header);
    operator_button_->setObjectName(QStringLiteral("operator_button"));
    operator_button_->setFont(ui_font(9, true));
    operator_button_->setFlat(true);
    operator_button_->setAutoDefault(false);
    // NoFocus keeps Tab and the scanner's typing from landing on the button.
    operator_button_->setFocusPolicy(Qt::NoFocus);
    operator_button_->setCursor(Qt::PointingHandCursor);
    operator_button_->setToolTip(QStringLiteral("Informar quem está no caixa"));
    operator_button_->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }"
                                                   "QPushButton:hover { color: %2; }")
                                        .arg(Palette::MUTED, Palette::PURPLE3));
    connect(operator_button_, &QPushButton::clicked, this, [this] { choose_operator(); });
    return header;
}

QWidget* PdvPage::build_scanner_bar() {
    QFrame* bar = strip(this, "pdvScanner", Palette::CARD, Palette::PURPLE);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(14, 6, 14, 6);
    h->setSpacing(10);
    h->addWidget(make_label(bar, QStringLiteral("F2  CÓDIGO / PRODUTO"), ui_font(10, true), Palette::PURPLE3));
    quick_code_ = new QLineEdit(bar);
    quick_code_->setObjectName(QStringLiteral("quick_code_entry"));
    style_entry(quick_code_, 40);
    quick_code_->setPlaceholderText(QStringLiteral("Passe o leitor de código de barras ou digite o nome..."));
    h->addWidget(quick_code_, 1);
    h->addWidget(make_label(bar, QStringLiteral("QTD"), ui_font(10, true), Palette::MUTED));
    add_qty_ = new QLineEdit(QStringLiteral("1"), bar);
    add_qty_->setObjectName(QStringLiteral("add_qty_entry"));
    style_entry(add_qty_, 40);
    // As wide as a quantity with its padding needs.
    add_qty_->setFixedWidth(std::max(64, add_qty_->minimumSizeHint().width()));
    add_qty_->setAlignment(Qt::AlignCenter);
    h->addWidget(add_qty_);
    add_button_ = flat_button(bar, QStringLiteral("ADICIONAR ↵"), Palette::PURPLE, Palette::PURPLE2, 40);
    add_button_->setFixedWidth(132);
    h->addWidget(add_button_);
    // Who is at the counter, at the bar's end: in view also when a short window drops the header.
    h->addSpacing(6);
    h->addWidget(operator_lbl_);
    h->addWidget(operator_button_);

    // Enter in the field and the button run the same lookup.
    connect(quick_code_, &QLineEdit::returnPressed, this, &PdvPage::add_by_lookup);
    connect(add_button_, &QPushButton::clicked, this, &PdvPage::add_by_lookup);
    return bar;
}

QWidget* PdvPage::build_items_card() {
    QFrame* card = make_card(this);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(14, 10, 14, 10);
    v->setSpacing(6);
    auto* title = new QHBoxLayout;
    title->addWidget(make_label(card, QStringLiteral("ITENS REGISTRADOS"), ui_font(15, true), Palette::TEXT), 1);
    count_badge_ = new QLabel(QStringLiteral("0 itens"), card);
    count_badge_->setFont(ui_font(10, true));
    count_badge_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 4px 12px; }")
            .arg(Palette::CYAN, Palette::BADGE_BG));
    title->addWidget(count_badge_);
    v->addLayout(title);
    cart_hint_ = make_label(card, QString::fromUtf8(EMPTY_CART_HINT), ui_font(10), Palette::MUTED);
    cart_hint_->setObjectName(QStringLiteral("cart_hint"));
    v->addWidget(cart_hint_);

    cart_table_ = new QTableView(card);
    cart_table_->setObjectName(QStringLiteral("cart_tree"));
    // The model is parented to the table and freed with it.
    cart_model_ = new CartTableModel(cart_table_);
    cart_table_->setModel(cart_model_);
    apply_table_style(cart_table_);
    cart_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cart_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = cart_table_->horizontalHeader();
    header->setStretchLastSection(false);
    for (int c = 0; c < CartTableModel::ColumnCount; ++c) {
        cart_table_->setColumnWidth(c, CartTableModel::width(c));
        header->setSectionResizeMode(c, c == CartTableModel::Name ? QHeaderView::Stretch : QHeaderView::Fixed);
    }
    v->addWidget(cart_table_, 1);
    // A double-click opens the quantity or measure change for the selected row.
    connect(cart_table_, &QTableView::doubleClicked, this, [this] { set_qty(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Each entry pairs a caption with its action; the connect calls below take copies of the
    // functions.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"− 1", [this] { change_qty(-1); }},
        {"＋ 1", [this] { change_qty(+1); }},
        {"ALTERAR MEDIDA / QTD", [this] { set_qty(); }},
        {"F4  REMOVER", [this] { remove_item(); }},
    };
    for (const auto& [text, action] : actions) {
        QPushButton* b = flat_button(card, QString::fromUtf8(text), Palette::CARD2, Palette::HOVER, 32);
        // Wide enough for the caption plus 16 px, so the text is never clipped when the row is
        // narrow.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 16);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0 6px; }"));
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b, 1);
    }
    v->addLayout(buttons);
    return card;
}

QWidget* PdvPage::build_catalogue_card() {
    QFrame* card = make_card(this);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(14, 10, 14, 10);
    v->setSpacing(6);
    auto* title = new QHBoxLayout;
    title->addWidget(make_label(card, QStringLiteral("CONSULTA RÁPIDA DE PRODUTOS"), ui_font(11, true), Palette::PURPLE3),
                     1);
    search_ = new QLineEdit(card);
    search_->setObjectName(QStringLiteral("search_entry"));
    style_entry(search_, 34);
    search_->setMinimumWidth(120);
    search_->setMaximumWidth(215);
    search_->setPlaceholderText(QStringLiteral("Filtrar lista..."));
    title->addWidget(search_);
    v->addLayout(title);

    product_tree_ = new QTableView(card);
    product_tree_->setObjectName(QStringLiteral("product_tree"));
    // The list reads products straight from the store through ctx_.db().
    catalogue_model_ = new CatalogueListModel(ctx_.db(), product_tree_);
    product_tree_->setModel(catalogue_model_);
    apply_table_style(product_tree_);
    product_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    product_tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = product_tree_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(40);
    // Columns the model does not display are hidden and skip sizing; Name stretches and the rest
    // stay fixed.
    for (int c = 0; c < CatalogueListModel::ColumnCount; ++c) {
        if (!CatalogueListModel::displayed(c)) {
            product_tree_->setColumnHidden(c, true);
            continue;
        }
        product_tree_->setColumnWidth(c, CatalogueListModel::width(c));
        header->setSectionResizeMode(c, c == CatalogueListModel::Name ? QHeaderView::Stretch : QHeaderView::Fixed);
    }
    v->addWidget(product_tree_, 1);
    // A double-click adds the selected product, as the button below does.
    connect(product_tree_, &QTableView::doubleClicked, this, [this] { add_selected(); });

    add_selected_button_ =
        flat_button(card, QStringLiteral("＋  Adicionar produto selecionado"), Palette::CARD2, Palette::HOVER, 32);
    v->addWidget(add_selected_button_);
    connect(add_selected_button_, &QPushButton::clicked, this, &PdvPage::add_selected);
    // Each key filters in the store, one screen at a time.
    connect(search_, &QLineEdit::textChanged, this, [this] { apply_catalogue_filter(); });
    return card;
}

QWidget* PdvPage::build_closing_panel() {
    QFrame* card = make_card(this);
    card->setObjectName(QStringLiteral("closingCard"));
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(3, 3, 3, 3);
    // Only a window shorter than the panel scrolls it; at 1366 x 768 everything is in view.
    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("closingScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#closingScroll { background: transparent; border: none; }"));
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("closingBody"));
    body->setStyleSheet(QStringLiteral("QWidget#closingBody { background: transparent; }"));
    scroll->setWidget(body);
    closing_scroll_ = scroll;

    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(8, 4, 8, 4);
    v->setSpacing(4);
    closing_layout_ = v;
    closing_title_ = make_label(body, QStringLiteral("FECHAMENTO DA VENDA"), ui_font(12, true), Palette::TEXT);
    v->addWidget(closing_title_);

    // Total box: the total, and subtotal, lines and discount in one row under it.
    QFrame* total_box = strip(body, "pdvTotalBox", Palette::FEATURE, Palette::PURPLE);
    auto* tv = new QVBoxLayout(total_box);
    tv->setContentsMargins(12, 4, 12, 4);
    tv->setSpacing(0);
    tv->addWidget(make_label(total_box, QStringLiteral("TOTAL A PAGAR"), ui_font(9, true), Palette::PURPLE3));
    total_lbl_ = make_label(total_box, QStringLiteral("R$ 0,00"), ui_font(37, true), "white");
    total_lbl_->setObjectName(QStringLiteral("total_label"));
    tv->addWidget(total_lbl_);
    subtotal_lbl_ = make_label(total_box, QStringLiteral("Subtotal: R$ 0,00"), ui_font(9), Palette::MUTED);
    items_lbl_ = make_label(total_box, QStringLiteral("Itens: 0 linha(s)"), ui_font(9), Palette::MUTED);
    discount_lbl_ = make_label(total_box, QStringLiteral("Desconto: R$ 0,00"), ui_font(9), Palette::MUTED);
    auto* figures = new QGridLayout;
    figures->setHorizontalSpacing(10);
    figures->setVerticalSpacing(0);
    figures->addWidget(subtotal_lbl_, 0, 0);
    figures->addWidget(discount_lbl_, 0, 1);
    figures->addWidget(items_lbl_, 1, 0);
    tv->addLayout(figures);
    v->addWidget(total_box);

    // Payment method: the caption with the full list, then the four quick buttons in a row.
    auto* method_row = new QHBoxLayout;
    method_row->setSpacing(6);
    method_row->addWidget(caption(body, "FORMA DE PAGAMENTO"), 1);
    payment_combo_ = new QComboBox(body);
    payment_combo_->setObjectName(QStringLiteral("payment_combo"));
    // The combo lists every method plus the mixed entry, while the quick buttons cover only
    // PAYMENT_BUTTON_METHODS.
    for (const char* method : PAYMENT_METHODS) payment_combo_->addItem(QString::fromUtf8(method));
    // Several methods in one sale: each part is given in the payment window.
    payment_combo_->addItem(QString::fromUtf8(MIXED_PAYMENT));
    // PIX is the starting method, matched by the PIX button's highlight set at the end of this
    // builder.
    payment_combo_->setCurrentText(QStringLiteral("PIX"));
    apply_combo_style(payment_combo_);
    payment_combo_->setStyleSheet(payment_combo_->styleSheet() +
                                  QStringLiteral("QComboBox::drop-down { background: %1; border: none; width: 22px; "
                                                 "border-top-right-radius: 8px; border-bottom-right-radius: 8px; }")
                                      .arg(Palette::PURPLE));
    payment_combo_->setMinimumHeight(30);
    method_row->addWidget(payment_combo_, 1);
    v->addLayout(method_row);
    auto* methods = new QHBoxLayout;
    methods->setSpacing(5);
    for (const char* method : PAYMENT_BUTTON_METHODS) {
        const QString name = QString::fromUtf8(method);
        // The caption is upper-cased, but name keeps its original spelling, because update_totals
        // matches it against the highlighted method.
        auto* b = new QPushButton(name.toUpper(), body);
        b->setFont(ui_font(9, true));
        b->setAutoDefault(false);
        method_button_style(b, false);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 14);
        methods->addWidget(b, 1);
        method_buttons_.emplace_back(name, b);
        connect(b, &QPushButton::clicked, this, [this, name] { select_payment_method(name); });
    }
    v->addLayout(methods);
    // activated fires only on the user's choice, not on setCurrentText. Code that sets the method
    // itself, such as select_payment_method and on_received_changed, calls update_totals on its
    // own.
    connect(payment_combo_, &QComboBox::activated, this, [this] { update_totals(); });
    hint_lbl_ = make_label(body, QString::fromUtf8(INITIAL_PAYMENT_HINT), ui_font(9), Palette::MUTED);
    hint_lbl_->setWordWrap(true);
    v->addWidget(hint_lbl_);

    // Discount and received amount side by side: captions, fields, then the quick discounts
    // under the discount and the change under the received amount.
    auto* amounts = new QGridLayout;
    amounts->setHorizontalSpacing(8);
    amounts->setVerticalSpacing(4);
    amounts->addWidget(caption(body, "DESCONTO (R$)"), 0, 0);
    amounts->addWidget(caption(body, "VALOR RECEBIDO (DINHEIRO)"), 0, 1);
    discount_ = new QLineEdit(QStringLiteral("0,00"), body);
    discount_->setObjectName(QStringLiteral("discount_entry"));
    style_entry(discount_, 34);
    discount_->setMinimumWidth(discount_->minimumSizeHint().width());
    amounts->addWidget(discount_, 1, 0);
    auto* discount_row = new QHBoxLayout;
    discount_row->setSpacing(4);
    // Captions "0", "5%" and "10%", with object names discount_0, discount_5 and discount_10.
    for (int percent : {0, 5, 10}) {
        const QString label = percent == 0 ? QStringLiteral("0") : QStringLiteral("%1%").arg(percent);
        QPushButton* b = flat_button(body, label, Palette::CARD2, Palette::HOVER, 30);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(label) + 18);
        b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton { padding: 0 4px; }"));
        b->setObjectName(QStringLiteral("discount_%1").arg(percent));
        connect(b, &QPushButton::clicked, this, [this, percent] { apply_discount_percent(percent); });
        discount_row->addWidget(b, 1);
    }
    amounts->addLayout(discount_row, 2, 0);
    // This is the first of two textChanged connections on discount_; subscribe adds the one that
    // stores the text in the context.
    connect(discount_, &QLineEdit::textChanged, this, [this] { update_totals(); });
    received_ = new QLineEdit(QStringLiteral("0,00"), body);
    received_->setObjectName(QStringLiteral("received_entry"));
    style_entry(received_, 34);
    received_->setMinimumWidth(received_->minimumSizeHint().width());
    // The filter catches focus-in on this field, and eventFilter hands it to on_received_focus.
    received_->installEventFilter(this);
    change_lbl_ = make_label(body, QStringLiteral("Troco: R$ 0,00"), ui_font(12, true), Palette::SUCCESS);
    change_lbl_->setObjectName(QStringLiteral("change_label"));
    amounts->addWidget(received_, 1, 1);
    amounts->addWidget(change_lbl_, 2, 1);
    amounts->setColumnStretch(0, 1);
    amounts->setColumnStretch(1, 1);
    v->addLayout(amounts);
    // textEdited ignores setText, so the finalizer's or write_fields' rewrites do not run
    // on_received_changed and switch the method.
    connect(received_, &QLineEdit::textEdited, this, [this] { on_received_changed(); });

    auto* extra = new QHBoxLayout;
    extra->setSpacing(6);
    QPushButton* pix = flat_button(body, QStringLiteral("◇ PIX QR"), Palette::CARD2, Palette::HOVER, 30);
    QPushButton* preview = flat_button(body, QStringLiteral("▧ VER CUPOM"), Palette::CARD2, Palette::HOVER, 30);
    // "Gerar pedido": the cart becomes a production order; the cart empties once it is stored.
    QPushButton* order = flat_button(body, QStringLiteral("▩ PEDIDO"), Palette::CARD2, Palette::HOVER, 30);
    order->setObjectName(QStringLiteral("order_button"));
    order->setToolTip(QStringLiteral("Gerar pedido"));
    connect(pix, &QPushButton::clicked, this, &PdvPage::open_pix_for_current_sale);
    connect(preview, &QPushButton::clicked, this, &PdvPage::preview_current_receipt);
    connect(order, &QPushButton::clicked, this, [this] {
        // Only when the order was stored: the discount field is reloaded from ctx_.discount_text
        // and the cart redrawn, so the page shows what the order step left in the context.
        if (backoffice::order_from_cart_ui(ctx_)) {
            discount_->setText(qs(ctx_.discount_text));
            refresh_cart();
        }
    });
    extra->addWidget(pix, 1);
    extra->addWidget(preview, 1);
    extra->addWidget(order, 1);
    v->addLayout(extra);

    buyer_field_ = new BuyerField(ctx_, body);
    v->addWidget(buyer_field_);

    fiscal_ = new QCheckBox(QStringLiteral("Solicitar NFC-e (se configurada)"), body);
    fiscal_->setObjectName(QStringLiteral("fiscal_switch"));
    fiscal_->setFont(ui_font(9));
    // NFC-e is off by default for each new page; fields() passes its state to the finalizer.
    fiscal_->setChecked(false);
    fiscal_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; spacing: 10px; }"
                                          "QCheckBox::indicator { width: 32px; height: 16px; border-radius: 8px; "
                                          "background: %2; border: 1px solid %3; }"
                                          "QCheckBox::indicator:checked { background: %4; border: 1px solid %4; }")
                               .arg(Palette::TEXT, Palette::CARD2, Palette::BORDER, Palette::PURPLE));
    v->addWidget(fiscal_);

    finalize_button_ = flat_button(body, QStringLiteral("F8   FINALIZAR VENDA"), Palette::PURPLE, Palette::PURPLE2, 36);
    finalize_button_->setObjectName(QStringLiteral("finalize_button"));
    finalize_button_->setFont(ui_font(11, true));
    finalize_print_button_ =
        flat_button(body, QStringLiteral("F9   FINALIZAR + IMPRIMIR"), Palette::CARD2, Palette::HOVER, 32);
    finalize_print_button_->setObjectName(QStringLiteral("finalize_print_button"));
    connect(finalize_button_, &QPushButton::clicked, this, [this] { finalize(false); });
    connect(finalize_print_button_, &QPushButton::clicked, this, [this] { finalize(true); });
    v->addWidget(finalize_button_);
    v->addWidget(finalize_print_button_);

    printer_lbl_ = make_label(body, QStringLiteral("▧ impressora"), ui_font(9), Palette::MUTED);
    v->addWidget(printer_lbl_);
    v->addStretch(1);

    // Matches the combo's initial PIX. Later highlights come from update_totals.
    for (const auto& [name, button] : method_buttons_) method_button_style(button, name == QStringLiteral("PIX"));
    return card;
}

QWidget* PdvPage::build_hotkey_bar() {
    QFrame* bar = strip(this, "pdvHotkeys", Palette::FEATURE, Palette::BORDER);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(10, 8, 10, 8);
    h->setSpacing(8);
    // The buttons repeat the function keys' actions; F7 is passed to the host's shortcut handler.
    const std::pair<const char*, std::function<void()>> keys[] = {
        {"F2  CONSULTAR", [this] { quick_code_->setFocus(Qt::OtherFocusReason); }},
        {"F3  CPF/CNPJ", [this] { buyer_field_->activate(); }},
        {"F4  EXCLUIR ITEM", [this] { remove_item(); }},
        {"F6  LIMPAR VENDA", [this] { clear_cart(); }},
        {"F7  ORÇAMENTO", [this] { ctx_.host.run_shortcut(Qt::Key_F7); }},
        {"F9  FINALIZAR / IMPRIMIR", [this] { finalize(true); }},
    };
    for (const auto& [text, action] : keys) {
        QPushButton* b = flat_button(bar, QString::fromUtf8(text), Palette::CARD2, Palette::HOVER);
        connect(b, &QPushButton::clicked, this, action);
        h->addWidget(b, 1);
    }
    return bar;
}

bool PdvPage::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the focus event still reaches the field after
    // on_received_focus.
    if (watched == received_ && event->type() == QEvent::FocusIn) on_received_focus();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- catalogue

void PdvPage::refresh_products() {
    try {
        // Store errors while filtering are logged under a label rather than shown to the cashier.
        catalogue_model_->set_search_key(catalogue_needle(ss(search_->text())));
    } catch (const std::exception&) {
        ctx_.log_diagnostic("refresh_products");
    }
}

void PdvPage::apply_catalogue_filter() {
    try {
        catalogue_model_->set_filter_text(ss(search_->text()));
    } catch (const std::exception&) {
        ctx_.log_diagnostic("refresh_products");
    }
}

void PdvPage::add_by_lookup() {
    LookupAddResult r;
    try {
        // The measurement callback opens a dialog only for products sold by measure.
        r = nimbra::add_by_lookup(ctx_.cart, ss(quick_code_->text()), ss(add_qty_->text()), db_product_source(ctx_.db()),
                                  [this](const SaleProduct& p) { return measurement_dialog(p); });
    } catch (const std::exception&) {
        // A store failure during the search: recorded for support, not shown.
        ctx_.log_diagnostic("add_by_lookup");
        // The typed code and quantity stay as they are, so the cashier can try again.
        return;
    }
    // The steps the lookup asks for run in order: notice, list filter, cart refresh, field reset
    // and focus.
    if (r.notice) show_notice(*r.notice);
    // The list follows the field (and is kept current by the change events).
    if (r.filter) search_->setText(qs(*r.filter));
    if (r.cart_changed) refresh_cart();
    if (r.reset_inputs) {
        quick_code_->clear();
        add_qty_->setText(QStringLiteral("1"));
    }
    if (r.focus_code) quick_code_->setFocus(Qt::OtherFocusReason);
}

std::optional<std::int64_t> PdvPage::selected_product_id() const {
    // With extended selection the rows come in selection order, so the lowest row is searched for:
    // with rows 5 and 2 selected, row 2 is used.
    const QModelIndexList rows = product_tree_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    int first = rows.front().row();
    for (const QModelIndex& i : rows) first = std::min(first, i.row());
    return catalogue_model_->id_at(first);
}

void PdvPage::add_selected() {
    const LookupAddResult r =
        nimbra::add_selected(ctx_.cart, selected_product_id(), ss(add_qty_->text()), db_product_lookup(ctx_.db()),
                             [this](const SaleProduct& p) { return measurement_dialog(p); });
    if (r.notice) show_notice(*r.notice);
    if (r.cart_changed) refresh_cart();
}

// ---------------------------------------------------------------- cart

std::optional<MeasuredQuantity> PdvPage::measurement_dialog(const SaleProduct& product) {
    if (!product.sold_by_measure()) return std::nullopt;
    return MeasurementDialog::ask(product, ctx_.host.window_widget());
}

std::optional<std::size_t> PdvPage::selected_cart_row() const {
    const QModelIndexList rows = cart_table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    // As with the product list, the lowest selected row is used, whatever the order of selection.
    int first = rows.front().row();
    for (const QModelIndex& i : rows) first = std::min(first, i.row());
    return static_cast<std::size_t>(first);
}

void PdvPage::refresh_cart() {
    cart_model_->set_cart(ctx_.cart);
    count_badge_->setText(qs(cart_count_badge(ctx_.cart.size())));
    cart_hint_->setText(qs(cart_hint(ctx_.cart)));
    items_lbl_->setText(qs(cart_summary_line(ctx_.cart.size())));
    // The totals are recomputed before the sale change is announced, so listeners see a panel in
    // step with the cart.
    update_totals();
    ctx_.events.sale_in_progress_changed();
}

void PdvPage::apply_change(const CartChange& change) {
    if (change.notice) show_notice(*change.notice);
    if (change.changed) refresh_cart();
}

void PdvPage::change_qty(int step) {
    apply_change(nimbra::change_qty(ctx_.cart, selected_cart_row(), step, db_product_lookup(ctx_.db())));
}

void PdvPage::set_qty() {
    // Adapts the Qt string prompt to std::string; a cancelled prompt becomes nullopt.
    const TextPrompt prompt = [this](const std::string& title, const std::string& text,
                                     const std::string& initial) -> std::optional<std::string> {
        const std::optional<QString> answer = ctx_.dialogs.ask_string(qs(title), qs(text), qs(initial));
        if (!answer) return std::nullopt;
        return ss(*answer);
    };
    apply_change(nimbra::set_qty(ctx_.cart, selected_cart_row(), db_product_lookup(ctx_.db()),
                                 [this](const SaleProduct& p) { return measurement_dialog(p); }, prompt));
}

void PdvPage::remove_item() { apply_change(nimbra::remove_item(ctx_.cart, selected_cart_row())); }

void PdvPage::clear_cart() {
    apply_change(nimbra::clear_cart(ctx_.cart, [this](const std::string& title, const std::string& text) {
        return ctx_.dialogs.ask_yes_no(qs(title), qs(text));
    }));
    // The buyer is cleared only when the cart really is empty afterwards, so declining the
    // confirmation keeps both.
    if (ctx_.cart.empty()) buyer_field_->clear();
}

// ---------------------------------------------------------------- closing panel

CounterFields PdvPage::fields() const {
    // A snapshot of the closing panel, used for totals, the receipt preview and finishing.
    CounterFields f;
    f.discount_text = ss(discount_->text());
    f.received_text = ss(received_->text());
    f.payment_method = ss(payment_combo_->currentText());
    f.fiscal_requested = fiscal_->isChecked();
    f.buyer = buyer_field_->buyer();
    return f;
}

void PdvPage::write_fields(const CounterFields& f) {
    // Text is set only when it differs, so an unchanged field fires no textChanged and its cursor
    // stays in place.
    if (discount_->text() != qs(f.discount_text)) discount_->setText(qs(f.discount_text));
    if (received_->text() != qs(f.received_text)) received_->setText(qs(f.received_text));
    buyer_field_->set_buyer(f.buyer);
}

QPushButton* PdvPage::method_button(const QString& method) const {
    for (const auto& [name, button] : method_buttons_)
        if (name == method) return button;
    // Null for a method that has no quick button, such as the mixed entry.
    return nullptr;
}

void PdvPage::update_totals() {
    // Everything shown in the panel comes from this one computation over the cart and the field
    // snapshot.
    const TotalsView view = nimbra::update_totals(ctx_.cart, fields());
    total_lbl_->setText(qs(view.total));
    subtotal_lbl_->setText(qs(view.subtotal_line));
    discount_lbl_->setText(qs(view.discount_line));
    change_lbl_->setText(qs(view.change_line));
    hint_lbl_->setText(qs(view.hint));
    change_lbl_->setToolTip(qs(view.hint));
    const QString highlighted = qs(view.highlighted_method);
    for (const auto& [name, button] : method_buttons_) {
        const bool selected = name == highlighted;
        // Restyled only when the state differs from the stored property, so a recompute on each
        // keystroke leaves unchanged buttons alone.
        if (button->property("selected").toBool() != selected) method_button_style(button, selected);
    }
}

void PdvPage::select_payment_method(const QString& method) {
    payment_combo_->setCurrentText(method);
    update_totals();
}

void PdvPage::apply_discount_percent(int percent) {
    // The discount's text is derived from the cart's amounts for that percent.
    discount_->setText(qs(discount_percent_text(ctx_.cart, percent)));
    update_totals();
}

void PdvPage::on_received_focus() {
    // nimbra::on_received_focus decides from the current text whether the field should be selected
    // on entry.
    if (!nimbra::on_received_focus(ss(received_->text()))) return;
    // After the click that gave the focus has placed the cursor.
    QTimer::singleShot(0, received_, [edit = received_] { edit->selectAll(); });
}

void PdvPage::on_received_changed() {
    CounterFields f = fields();
    // The combo follows only when on_received_changed reports that it changed the method in the
    // snapshot.
    if (nimbra::on_received_changed(f)) payment_combo_->setCurrentText(qs(f.payment_method));
    update_totals();
}

void PdvPage::open_pix_for_current_sale() {
    // The PIX page answers with the amount of the cart and its QR code.
    select_payment_method(QStringLiteral("PIX"));
    ctx_.host.show_page("pix");
    ctx_.events.pix_charge_requested();
}

void PdvPage::preview_current_receipt() {
    const std::string text =
        current_receipt_text(ctx_.cart, fields(), receipt_shop_from_config(ctx_.cfg), clock_ ? clock_() : std::string());
    // When preview_notice_for returns a notice, it is shown in place of the receipt text.
    if (const std::optional<Notice> notice = preview_notice_for(text)) {
        show_notice(*notice);
        return;
    }
    ctx_.show_text(QString::fromUtf8(RECEIPT_PREVIEW_TITLE), qs(text));
}

void PdvPage::show_notice(const Notice& notice) {
    Dialogs& dialogs = ctx_.dialogs;
    switch (notice.level) {
        case NoticeLevel::Information:
            dialogs.information(qs(notice.title), qs(notice.text));
            break;
        case NoticeLevel::Warning:
            dialogs.warning(qs(notice.title), qs(notice.text));
            break;
        case NoticeLevel::Error:
            dialogs.error(qs(notice.title), qs(notice.text));
            break;
    }
}

// ---------------------------------------------------------------- finishing

void PdvPage::set_print_spooler(std::unique_ptr<PrintSpooler> spooler) { spooler_ = std::move(spooler); }
// Injected services replace the defaults: finalize creates a fiscal service only when none was
// set, and the printer opens a spooler only at its first print.
void PdvPage::set_fiscal_service(std::unique_ptr<FiscalService> fiscal) { fiscal_service_ = std::move(fiscal); }
void PdvPage::set_clock(LocalClock now) { clock_ = std::move(now); }

void PdvPage::choose_operator() {
    const QString title = QStringLiteral("Operador");
    // The current setting is offered for editing; a cancelled prompt changes nothing.
    const std::optional<QString> typed = ctx_.dialogs.ask_string(
        title, QStringLiteral("Nome curto de quem está no caixa (até 30 caracteres).\nDeixe vazio para usar o e-mail da conta."),
        qs(ctx_.cfg_text("counter_operator")));
    if (!typed) return;
    // Whitespace is trimmed and runs collapsed before the length check: "  Caixa   Dois " becomes
    // "Caixa Dois", 10 characters. An empty result is saved and operator_caption then falls back
    // to the e-mail's name.
    const QString name = typed->simplified();
    if (name.size() > kOperatorChars) {
        ctx_.dialogs.warning(title, QStringLiteral("Use um nome de até 30 caracteres."));
        return;
    }
    try {
        ctx_.save_setting("counter_operator", ss(name));
    } catch (const std::exception& e) {
        // A failed save shows its message and leaves the header as it was.
        ctx_.dialogs.error(title, QString::fromUtf8(e.what()));
        return;
    }
    operator_lbl_->setText(operator_caption(ctx_));
}

FinalizeOutcome PdvPage::finalize(bool print) {
    // A typed document that does not read is never dropped silently: it is fixed or cleared first.
    if (!ctx_.cart.empty() && !buyer_field_->commit()) {
        show_notice(Notice{NoticeLevel::Warning, "CPF/CNPJ na nota",
                           buyer_field_->message_label()->text().toStdString() +
                               "\n\nCorrija o documento ou apague o campo para finalizar."});
        buyer_field_->entry()->setFocus(Qt::OtherFocusReason);
        FinalizeOutcome refused;
        refused.stage = FinalizeStage::BuyerNotGiven;
        return refused;
    }
    // A discount above the limit needs the manager PIN, when one is set, before any payment.
    if (!ctx_.cart.empty()) {
        // The PIN check uses the bounded discount against the subtotal, with the threshold read
        // from the settings for each sale.
        const Totals totals = compute_totals(ctx_.cart, fields());
        if (discount_needs_pin(totals.bounded_discount, totals.subtotal,
                               discount_pin_threshold(ctx_.cfg_text("manager_pin_discount_percent"))) &&
            !manager_pin_allows(ctx_, PinAction::Discount)) {
            FinalizeOutcome refused;
            refused.stage = FinalizeStage::NotAuthorised;
            return refused;
        }
    }
    // The default NFC-e service is given a function rather than a snapshot of the settings.
    if (!fiscal_service_)
        fiscal_service_ = std::make_unique<NfceFiscalService>([this] { return nfce_settings_from_config(ctx_.cfg); });
    // The system's print queues are opened only when a receipt is printed.
    class LazyPrinter final : public ReceiptPrinter {
    public:
        // Holds a reference to the page's spooler_, so a spooler opened at the first print is kept
        // for later sales.
        explicit LazyPrinter(std::unique_ptr<PrintSpooler>& spooler) : spooler_(spooler) {}
        PrintResult print(const PrintJob& job, const std::string& printer_name) override {
            if (!spooler_) spooler_ = make_system_spooler();
            return print_job(*spooler_, job, printer_name);
        }

    private:
        std::unique_ptr<PrintSpooler>& spooler_;
    };

    // The store, printer, log and counter are built for each call and live only for this finalize.
    DbSaleStore store(ctx_.db());
    LazyPrinter printer(spooler_);
    // The window's log records the error being handled; the message travels as one.
    DiagnosticLog log = [this](const std::string& where, const std::string& error) {
        // where names the step that failed, as the other log_diagnostic calls on this page do.
        try {
            throw std::runtime_error(error);
        } catch (const std::exception&) {
            ctx_.log_diagnostic(where);
        }
    };
    // Kept as members because Counter's callbacks read them while the finalizer runs. finishing_
    // carries the received text back and forth, and the product ids are taken now because the sale
    // may empty the cart.
    finishing_ = fields();
    finishing_products_ = RowSet{};
    // Cart items without a product id are left out of the row set.
    for (const CartItem& item : ctx_.cart)
        if (item.id) finishing_products_.ids.push_back(*item.id);
    // The same clock the receipt preview uses stamps the finished sale.
    SaleFinalizer finalizer(store, *fiscal_service_, printer, *counter_, log, clock_);
    return finalizer.finalize(ctx_.cart, finishing_, finalize_settings_from_config(ctx_.cfg), print);
}

}  // namespace pos
}  // namespace nimbra
