/*
 * Builds the products page and links its widgets to a ProductForm and a ProductListModel. Each
 * form action keeps one order: read_form copies the widgets and the fiscal settings into form_, a
 * form_ method changes it or throws ProductFormError, and apply_form copies it back with applying_
 * raised, so the combo box and switch signals don't run again. Store writes go through the DB and
 * then raise a product change event for that product; the constructor follows those events, which
 * update the list rows and the figures. A window shorter than kShortPageHeight hides captions and
 * metric cards and shows their figures beside the info line.
 */
#include "app/catalogue/products_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/catalogue_ui.h"
#include "app/qr/qr_image.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {

namespace catalogue {
namespace {

// Pixels per QR module, passed to make_qr_image.
constexpr int kQrModulePixels = 10;
// Below this height the page drops its captions.
constexpr int kShortPageHeight = 640;
// Rows read from the store at a time: a few screens, the view asks for more as it scrolls.
constexpr std::size_t kListScreen = 200;
const char* const kToolbarFill = "#28374f";
const char* const kToolbarHover = "#3a4970";

// Built from the view's length, so a view without a terminating null is read correctly.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void set_text_if_changed(QLineEdit* edit, const std::string& text) {
    const QString value = QString::fromStdString(text);
    // Skipping setText when the text is equal leaves the field's cursor and editing state alone on
    // every apply_form.
    if (edit->text() != value) edit->setText(value);
}

// One of the four boxes: numbered label, caption, field. The caption is also the field's
// tooltip, for a short window that hides it.
QFrame* form_box(QWidget* parent, const QString& label, const char* label_color, const QString& caption,
                 QWidget* field, std::vector<QWidget*>& hidden_when_short) {
    // The caption label joins the hidden-when-short list, so a short window keeps only the
    // numbered label and the field, with the caption still in its tooltip.
    auto* box = new QFrame(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(make_label(box, label, ui_font(10, true), label_color));
    QLabel* hint = make_label(box, caption, ui_font(9), Palette::MUTED);
    v->addWidget(hint);
    hidden_when_short.push_back(hint);
    field->setParent(box);
    field->setToolTip(caption);
    v->addWidget(field);
    return box;
}

}  // namespace

ProductsPage::ProductsPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    // Order matters: build creates the widgets apply_form writes to, and the fiscal settings must
    // be read before propose_defaults copies them into the tax fields.
    build();
    read_fiscal_settings();
    form_.propose_defaults();
    apply_form();
    follow_product_changes(this, ctx_.events, [this](const RowSet& products) { apply_changes(products); });
}

void ProductsPage::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    // Figures over all products, whatever the search.
    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    // Each card starts at "0" until update_figures runs; the returned label is the figure the page
    // later rewrites.
    auto metric = [&](const char* title, const char* caption, const char* accent) {
        return add_metric_card(metrics, this, title, "0", caption, accent);
    };
    metric_total_ = metric("Cadastrados", "produtos e serviços", Palette::PURPLE3);
    metric_measured_ = metric("Por medida", "metro ou metro²", Palette::CYAN);
    metric_tracked_ = metric("Com estoque", "controle ativo", Palette::SUCCESS);
    metric_attention_ = metric("Atenção", "estoque ≤ 5", Palette::WARNING);
    root->addLayout(metrics);
    // A short window gives the four cards' room to the form; their figures go on the line
    // above the list.
    for (QLabel* value : {metric_total_, metric_measured_, metric_tracked_, metric_attention_})
        if (QWidget* metric_card = value->parentWidget()) hidden_when_short_.push_back(metric_card);

    // The form card.
    QFrame* card = make_card(this);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(18, 14, 18, 14);
    cv->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->addWidget(make_label(card, "Cadastro rápido", ui_font(17, true), Palette::TEXT));
    head->addStretch(1);
    badge_ = make_label(card, QString(), ui_font(9, true), Palette::PURPLE3);
    badge_->setContentsMargins(10, 4, 10, 4);
    head->addWidget(badge_);
    cv->addLayout(head);
    QLabel* subtitle =
        make_label(card, "Cada campo tem uma função diferente. O preço sempre vai no campo verde.", ui_font(10), Palette::MUTED);
    cv->addWidget(subtitle);
    hidden_when_short_.push_back(subtitle);

    name_ = make_form_entry(card, "Ex.: Lona 440g", Palette::BORDER);
    name_->setObjectName(QStringLiteral("product_name"));
    code_ = make_form_entry(card, "Ex.: LONA-440", "#6841a3");
    code_->setObjectName(QStringLiteral("product_code"));
    price_ = make_form_entry(card, "Ex.: 25,90", "#2f7659");
    price_->setObjectName(QStringLiteral("product_price"));
    unit_box_ = new QComboBox(card);
    // Items follow SALE_UNIT_LABELS; apply_form selects an item by this same text, and
    // sale_unit_from_label maps it back to a key.
    for (const auto& [key, label] : SALE_UNIT_LABELS) unit_box_->addItem(qs(label));
    apply_combo_style(unit_box_);
    unit_box_->setFixedHeight(42);

    auto* boxes = new QHBoxLayout();
    boxes->setSpacing(12);
    boxes->addWidget(form_box(card, "01  NOME", Palette::TEXT, "Nome do produto ou serviço", name_, hidden_when_short_), 3);
    boxes->addWidget(form_box(card, "02  CÓDIGO", Palette::PURPLE3, "Identificação interna • opcional", code_, hidden_when_short_), 2);
    boxes->addWidget(form_box(card, "03  PREÇO (R$)", Palette::SUCCESS, "Valor cobrado por unidade/metro", price_, hidden_when_short_), 2);
    boxes->addWidget(form_box(card, "04  FORMA DE VENDA", Palette::PURPLE3, "Unidade, metro linear ou m²", unit_box_, hidden_when_short_),
                     2);
    cv->addLayout(boxes);

    // The stock and fiscal strip.
    auto* strip = new QFrame(card);
    strip->setObjectName("productStrip");
    style_frame(strip, "#111c2b", 14, "#2c1d40");
    auto* sg = new QGridLayout(strip);
    sg->setContentsMargins(14, 10, 14, 10);
    sg->setHorizontalSpacing(14);
    auto strip_title = [&](int column, const QString& text) {
        sg->addWidget(make_label(strip, text, ui_font(9, true), Palette::MUTED), 0, column);
    };
    strip_title(0, "ESTOQUE");
    strip_title(1, "ESTOQUE ATUAL");
    strip_title(2, "NCM");
    strip_title(3, "CFOP");
    strip_title(4, "CSOSN / CST");
    stock_switch_ = new QCheckBox("Controlar", strip);
    stock_switch_->setFont(ui_font(10, true));
    stock_switch_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; }"
                                                "QCheckBox:disabled { color: %2; }")
                                     .arg(Palette::TEXT, Palette::MUTED));
    stock_ = make_form_entry(strip, QString(), Palette::BORDER, 36);
    stock_->setAlignment(Qt::AlignCenter);
    ncm_ = make_form_entry(strip, "opcional", Palette::BORDER, 36);
    cfop_ = make_form_entry(strip, "opcional", Palette::BORDER, 36);
    cst_ = make_form_entry(strip, "opcional", Palette::BORDER, 36);
    sg->addWidget(stock_switch_, 1, 0);
    sg->addWidget(stock_, 1, 1);
    sg->addWidget(ncm_, 1, 2);
    sg->addWidget(cfop_, 1, 3);
    sg->addWidget(cst_, 1, 4);
    // The rest of the tax classification the NFC-e needs.
    auto second_title = [&](int column, const QString& text) {
        sg->addWidget(make_label(strip, text, ui_font(9, true), Palette::MUTED), 2, column);
    };
    second_title(1, "ORIGEM");
    second_title(2, "CEST");
    second_title(3, "UNIDADE COMERCIAL");
    second_title(4, "GTIN / EAN");
    origin_ = make_form_entry(strip, "0 a 8", Palette::BORDER, 36);
    cest_ = make_form_entry(strip, "opcional", Palette::BORDER, 36);
    commercial_unit_ = make_form_entry(strip, "UN, M ou M2", Palette::BORDER, 36);
    gtin_ = make_form_entry(strip, "SEM GTIN", Palette::BORDER, 36);
    sg->addWidget(origin_, 3, 1);
    sg->addWidget(cest_, 3, 2);
    sg->addWidget(commercial_unit_, 3, 3);
    sg->addWidget(gtin_, 3, 4);
    // Five equal columns; the second pair of rows leaves column 0 empty below the switch.
    for (int c = 0; c < 5; ++c) sg->setColumnStretch(c, 1);
    strip_layout_ = sg;
    cv->addWidget(strip);

    auto* foot = new QHBoxLayout();
    help_ = make_label(card, QString(), ui_font(9, true), "#cbd7e6");
    help_->setWordWrap(true);
    foot->addWidget(help_, 1);
    auto* clear = new QPushButton("Limpar", card);
    style_button(clear, Palette::CARD2, Palette::HOVER, Palette::TEXT, 10, 38);
    auto* save = new QPushButton("Salvar novo", card);
    style_button(save, Palette::PURPLE, Palette::PURPLE2, "#ffffff", 10, 38);
    foot->addWidget(clear);
    foot->addWidget(save);
    cv->addLayout(foot);
    // The form keeps the height its fields need; the table gives way.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    form_card_ = card;
    form_layout_ = cv;
    root->addWidget(card);

    // Toolbar.
    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Buscar no cadastro");
    style_entry(search_, 38);
    bar->addWidget(search_, 1);
    auto tool = [&](const QString& text, const char* fill, const char* hover, const char* color) {
        auto* b = new QPushButton(text, this);
        style_button(b, fill, hover, color, 10, 38);
        bar->addWidget(b);
        return b;
    };
    auto* edit = tool("Editar", kToolbarFill, kToolbarHover, Palette::TEXT);
    auto* update = tool("Salvar alteração", kToolbarFill, kToolbarHover, Palette::TEXT);
    auto* restock = tool("Re-stock", kToolbarFill, kToolbarHover, Palette::TEXT);
    auto* qr = tool("QR Code", kToolbarFill, kToolbarHover, Palette::TEXT);
    auto* remove = tool("Excluir", "#352530", "#4a1f2e", "#ffb8c3");
    root->addLayout(bar);

    info_ = make_label(this, QString(), ui_font(10), Palette::MUTED);
    // A short window's figures, beside the line, in place of the four cards.
    short_figures_ = make_label(this, QString(), ui_font(10), Palette::MUTED);
    short_figures_->setObjectName(QStringLiteral("short_figures"));
    short_figures_->hide();
    auto* info_row = new QHBoxLayout();
    info_row->addWidget(info_, 1);
    info_row->addWidget(short_figures_);
    root->addLayout(info_row);

    // Read a screen at a time, searched in the store over code, name and unit label.
    model_ = new ProductListModel(
        ctx_.db(), products_columns(), [](const Row& p) { return products_table_row(product_from_row(p)); }, this,
        kListScreen, ListingText::CodeNameUnit);
    const std::vector<ColumnSpec> columns = products_columns();
    table_ = make_catalogue_table(this, model_, columns);
    table_->setMinimumHeight(3 * TABLE_ROW_HEIGHT);
    root->addWidget(table_, 1);

    // applying_ is raised while apply_form sets the combo and switch, so their signals from it
    // return at once; a user change reads every widget first, so typed texts survive the
    // apply_form that follows.
    connect(unit_box_, &QComboBox::currentIndexChanged, this, [this] {
        if (applying_) return;
        read_form();
        form_.unit_changed();
        apply_form();
    });
    connect(stock_switch_, &QCheckBox::toggled, this, [this] {
        if (applying_) return;
        read_form();
        form_.stock_toggled();
        apply_form();
    });
    // Enter in the price field saves a new product, the same as the save button.
    connect(price_, &QLineEdit::returnPressed, this, [this] { add_product(); });
    connect(clear, &QPushButton::clicked, this, [this] { clear_product_form(); });
    connect(save, &QPushButton::clicked, this, [this] { add_product(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { search_changed(); });
    // The delayed figures run inside update_list like the other list changes.
    figures_later_ = make_figures_timer(this, [this] { update_list(ctx_, [this] { update_figures(); }); });
    connect(edit, &QPushButton::clicked, this, [this] { load_selected_product(); });
    connect(update, &QPushButton::clicked, this, [this] { update_product(); });
    connect(restock, &QPushButton::clicked, this, [this] { restock_selected(); });
    connect(qr, &QPushButton::clicked, this, [this] { generate_qr_selected(); });
    connect(remove, &QPushButton::clicked, this, [this] { delete_product(); });
    // A double-click on a row does what the edit button does.
    connect(table_, &QTableView::doubleClicked, this, [this] { load_selected_product(); });
}

void ProductsPage::resizeEvent(QResizeEvent* event) {
    Page::resizeEvent(event);
    // A laptop's short window: captions that repeat what the fields and figures say go, so
    // the fields keep their height and the list keeps rows in view.
    const bool short_window = event->size().height() < kShortPageHeight;
    // The figures are only redone when the window crosses the threshold, since update_figures
    // reads the store and shows or hides the short figures line; the spacing below is set on every
    // resize.
    const bool changed = short_window != short_window_;
    short_window_ = short_window;
    for (QWidget* w : hidden_when_short_) w->setVisible(!short_window);
    if (changed) update_figures();
    form_layout_->setSpacing(short_window ? 6 : 10);
    form_layout_->setContentsMargins(18, short_window ? 10 : 14, 18, short_window ? 10 : 14);
    // The strip's two rows of codes keep their fields whole by giving up air, not height.
    strip_layout_->setVerticalSpacing(short_window ? 2 : 6);
    strip_layout_->setContentsMargins(14, short_window ? 6 : 10, 14, short_window ? 6 : 10);
}

// The mapping from a form error or focus request to its entry; Unit is the commercial unit entry,
// not the sale-unit combo.
QLineEdit* ProductsPage::field(FormField f) const {
    switch (f) {
        case FormField::Name: return name_;
        case FormField::Code: return code_;
        case FormField::Price: return price_;
        case FormField::Ncm: return ncm_;
        case FormField::Cfop: return cfop_;
        case FormField::Cst: return cst_;
        case FormField::Stock: return stock_;
        case FormField::Cest: return cest_;
        case FormField::Origin: return origin_;
        case FormField::Unit: return commercial_unit_;
        case FormField::Gtin: return gtin_;
    }
    return nullptr;
}

// Returns the first child button whose text matches exactly, or nullptr when none does.
QPushButton* ProductsPage::button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void ProductsPage::read_form() {
    form_.name = name_->text().toStdString();
    form_.code = code_->text().toStdString();
    form_.price = price_->text().toStdString();
    form_.ncm = ncm_->text().toStdString();
    form_.cfop = cfop_->text().toStdString();
    form_.cst = cst_->text().toStdString();
    form_.cest = cest_->text().toStdString();
    form_.origin = origin_->text().toStdString();
    form_.unit = commercial_unit_->text().toStdString();
    form_.gtin = gtin_->text().toStdString();
    // The settings are read again on each action, so validation checks the CSOSN/CST against the
    // regime currently configured.
    read_fiscal_settings();
    form_.unit_label = unit_box_->currentText().toStdString();
    form_.track_stock = stock_switch_->isChecked();
    form_.stock_text = stock_->text().toStdString();
}

void ProductsPage::apply_form() {
    applying_ = true;
    set_text_if_changed(name_, form_.name);
    set_text_if_changed(code_, form_.code);
    set_text_if_changed(price_, form_.price);
    set_text_if_changed(ncm_, form_.ncm);
    set_text_if_changed(cfop_, form_.cfop);
    set_text_if_changed(cst_, form_.cst);
    set_text_if_changed(cest_, form_.cest);
    set_text_if_changed(origin_, form_.origin);
    set_text_if_changed(commercial_unit_, form_.unit);
    set_text_if_changed(gtin_, form_.gtin);
    set_text_if_changed(stock_, form_.stock_text);
    unit_box_->setCurrentText(QString::fromStdString(form_.unit_label));
    stock_switch_->setChecked(form_.track_stock);
    stock_switch_->setEnabled(form_.track_enabled);
    stock_->setEnabled(form_.stock_enabled);
    badge_->setText(QString::fromStdString(form_.badge_text));
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #28324b; border-radius: 9px; }")
                              .arg(tone_color(form_.badge_tone)));
    help_->setText(QString::fromStdString(form_.help_text));
    set_label_color(help_, tone_color(form_.help_tone));
    applying_ = false;
    // Focus moves after applying_ drops, and the request is cleared so it is acted on once.
    if (form_.focus_request) {
        if (QLineEdit* f = field(*form_.focus_request)) f->setFocus(Qt::OtherFocusReason);
        form_.focus_request.reset();
    }
}

void ProductsPage::refresh() {
    // A pending delayed count is stopped, as the figures are computed right here.
    figures_later_->stop();
    update_list(ctx_, [this] {
        model_->set_search_key(search_key(search_->text().toStdString()));
        update_figures();
    });
}

void ProductsPage::search_changed() {
    const std::string key = search_key(search_->text().toStdString());
    // A text change that leaves the derived key as it was does nothing, neither a list reload nor
    // a count.
    if (key == model_->search_key()) return;
    // The list follows each key; the count, which reads every match, waits for a pause.
    update_list(ctx_, [this, &key] { model_->set_search_key(key); });
    // Each keystroke restarts the timer, so the count runs once typing pauses.
    figures_later_->start();
}

void ProductsPage::apply_changes(const RowSet& products) {
    update_list(ctx_, [this, &products] {
        model_->apply(products);
        // A hidden page counts again when it is raised (shown).
        if (isVisible()) update_figures();
    });
}

void ProductsPage::update_figures() {
    DB& db = ctx_.db();
    const ProductFigures m = db.product_figures();
    // Without a key the shown count is the total; with one, it is a tally over code, name and unit
    // label, the same text the list searches.
    const std::int64_t shown =
        model_->search_key().empty() ? m.total : db.listing_tally(model_->search_key(), ListingText::CodeNameUnit, false).count;
    info_->setText(QString::fromStdString(products_info_line(shown, m.total)));
    short_figures_->setText(QStringLiteral("%1 por medida   •   %2 com estoque   •   %3 com estoque ≤ 5")
                                .arg(m.measured)
                                .arg(m.tracked)
                                .arg(m.attention));
    short_figures_->setVisible(short_window_);
    metric_total_->setText(QString::number(m.total));
    metric_measured_->setText(QString::number(m.measured));
    metric_tracked_->setText(QString::number(m.tracked));
    metric_attention_->setText(QString::number(m.attention));
    // The attention figure turns to the danger colour as soon as one product is at or below the
    // limit.
    set_label_color(metric_attention_, m.attention > 0 ? Palette::DANGER : Palette::SUCCESS);
}

std::optional<std::int64_t> ProductsPage::selected_product_id() const { return selected_id(table_); }

bool ProductsPage::select_product(std::int64_t pid) { return select_product_row(table_, pid); }

void ProductsPage::report_form_error(const ProductFormError& e, const char* where) {
    // The focus moves first, so the field is ready when the dialog closes.
    if (e.focus())
        if (QLineEdit* f = field(*e.focus())) f->setFocus(Qt::OtherFocusReason);
    if (e.unexpected()) log_catalogue_failure(ctx_, where);
    ctx_.dialogs.error("Produto", QString::fromUtf8(e.what()));
}

namespace {

// Every tax field of the form, as the store takes them.
ProductTaxFields tax_fields(const ProductDraft& d) {
    ProductTaxFields tax;
    tax.ncm = d.ncm;
    tax.cfop = d.cfop;
    tax.csosn_cst = d.csosn_cst;
    tax.cest = d.cest;
    tax.origin = d.origin;
    tax.commercial_unit = d.commercial_unit;
    tax.gtin = d.gtin;
    return tax;
}

// The store's refusals (its messages and a duplicate code) are expected; anything else
// also goes to the diagnostics file. Call inside the catch block.
void report_store_failure(PageContext& ctx, const std::exception& e, const char* where) {
    bool expected = dynamic_cast<const StoreError*>(&e) != nullptr;
    // A SqliteError counts as expected only for a constraint failure, whatever the StoreError test
    // gave.
    if (const auto* sqlite = dynamic_cast<const SqliteError*>(&e)) expected = sqlite->is_constraint();
    if (!expected) log_catalogue_failure(ctx, where);
    ctx.dialogs.error("Produto", QString::fromUtf8(e.what()));
}

}  // namespace

void ProductsPage::after_change(std::int64_t pid) {
    // The event updates this page's list through apply_changes; the host then shows the queued
    // state and is asked to synchronise.
    ctx_.events.products_changed(RowSet::of({pid}));
    ctx_.host.set_sync_state("● alteração na fila", Palette::PURPLE3);
    ctx_.host.request_sync(120);
}

void ProductsPage::read_fiscal_settings() {
    // Each key is read through the page context's settings text.
    form_.fiscal = fiscal_defaults_from([this](const char* key) { return ctx_.cfg_text(key); });
}

void ProductsPage::clear_product_form() {
    // Settings are read first, so a cleared form proposes the current defaults.
    read_fiscal_settings();
    form_.clear();
    apply_form();
}

void ProductsPage::add_product() {
    read_form();
    ProductDraft d;
    try {
        // draft throws before any store call, so a refused form writes nothing.
        d = form_.draft();
    } catch (const ProductFormError& e) {
        report_form_error(e, "add_product");
        return;
    }
    std::int64_t pid = 0;
    try {
        pid = ctx_.db().add_product(d.code, d.name, d.price, tax_fields(d), d.stock, d.track_stock, d.sale_unit);
    } catch (const std::exception& e) {
        report_store_failure(ctx_, e, "add_product");
        return;
    }
    // The form is cleared only after the store accepted the product; on failure the typed texts
    // stay for correction.
    clear_product_form();
    after_change(pid);
}

void ProductsPage::load_selected_product() {
    const auto id = selected_product_id();
    if (!id) {
        ctx_.dialogs.warning("Produto", "Selecione um produto na lista para editar.");
        return;
    }
    const std::optional<Row> row = ctx_.db().product_by_id(*id);
    // A product gone since the list was read leaves the form as it was.
    if (!row) return;
    LoadedProduct p;
    p.id = *id;
    p.code = row->text("code");
    p.name = row->text("name");
    p.price = row->text("price");
    p.ncm = row->text("ncm");
    p.cfop = row->text("cfop");
    p.csosn_cst = row->text("csosn_cst");
    p.cest = row->text("cest");
    p.origin = row->text("origin");
    p.commercial_unit = row->text("commercial_unit");
    p.gtin = row->text("gtin");
    p.sale_unit = row->text("sale_unit");
    p.track_stock = row->flag("track_stock");
    p.stock = row->integer("stock", 0);
    form_.load(p);
    apply_form();
}

void ProductsPage::update_product() {
    // editing_id is only set by load and dropped by clear and reset_after_delete.
    if (!form_.editing_id) {
        ctx_.dialogs.warning("Produto", "Selecione um produto para editar primeiro.");
        return;
    }
    read_form();
    ProductDraft d;
    try {
        d = form_.draft();
    } catch (const ProductFormError& e) {
        report_form_error(e, "update_product");
        return;
    }
    try {
        const std::optional<Row> stored = ctx_.db().product_by_id(*form_.editing_id);
        // A tracked product whose stock text differs from the stored count is refused and sent to
        // restocking; with no stored row the check is skipped and the update is tried.
        if (stored && stock_change_needs_restock(d.track_stock, d.stock, stored->integer("stock", 0))) {
            ctx_.dialogs.warning("Estoque", qs(kMsgStockGuard));
            return;
        }
        // The price is compared as amounts, not as texts; a different amount needs the manager
        // PIN, and a refused PIN ends without saving.
        const bool price_changed = stored && [&] {
            try {
                return stored->amount("price") != d.price;
            } catch (const std::exception&) {
                return true;  // an unreadable stored price counts as a change
            }
        }();
        if (price_changed && !manager_pin_allows(ctx_, PinAction::ChangePrice)) return;
        ctx_.db().update_product(*form_.editing_id, d.code, d.name, d.price, tax_fields(d), d.sale_unit, d.stock,
                                 d.track_stock);
    } catch (const std::exception& e) {
        report_store_failure(ctx_, e, "update_product");
        return;
    }
    // The id is kept before clear_product_form drops editing_id, so the event names the updated
    // product.
    const std::int64_t pid = *form_.editing_id;
    clear_product_form();
    after_change(pid);
}

void ProductsPage::delete_product() {
    const auto id = selected_product_id();
    if (!id) {
        ctx_.dialogs.warning("Produto", "Selecione um produto para excluir.");
        return;
    }
    const std::optional<Row> row = ctx_.db().product_by_id(*id);
    if (!row) {
        ctx_.dialogs.warning("Produto", "Produto não encontrado.");
        return;
    }
    const QString name = QString::fromStdString(row->text("name"));
    if (!ctx_.dialogs.ask_yes_no("Excluir produto",
                                   "Excluir '" + name + "'?\n\nO histórico das vendas antigas será mantido."))
        return;
    // The confirmation comes first, so the manager PIN is only asked for a delete the user meant.
    if (!manager_pin_allows(ctx_, PinAction::DeleteProduct)) return;
    try {
        ctx_.db().delete_product(*id);
    } catch (const std::exception& e) {
        // Any failure here goes to the dialog alone, without the diagnostics file.
        ctx_.dialogs.error("Produto", "Não foi possível excluir o produto.\n\n" + QString::fromUtf8(e.what()));
        return;
    }
    // The form leaves editing even when the deleted product was not the one loaded.
    form_.reset_after_delete();
    apply_form();
    // Unlike after_change, the host's sync state line is not changed here.
    ctx_.events.products_changed(RowSet::of({*id}));
    ctx_.host.request_sync(80);
    ctx_.dialogs.information("Produto", "Produto removido do cadastro.\nO histórico de vendas foi preservado.");
}

void ProductsPage::generate_qr_selected() {
    const auto id = selected_product_id();
    if (!id) {
        ctx_.dialogs.warning("QR Code", "Selecione um produto/serviço.");
        return;
    }
    try {
        const std::optional<Row> row = ctx_.db().product_by_id(*id);
        if (!row) return;
        const CatalogueProduct p = product_from_row(*row);
        const std::optional<QString> content = ctx_.dialogs.ask_string(
            "QR Code", "Conteúdo do QR Code:", QString::fromStdString(qr_default_content(p)));
        // A cancelled or empty content ends quietly, as does a cancelled file choice below.
        if (!content || content->isEmpty()) return;
        const QString path = ctx_.dialogs.save_file("Salvar QR Code", ".png", {{"PNG", "*.png"}},
                                                      QString::fromStdString(qr_file_name(p)));
        if (path.isEmpty()) return;
        // The path is built from UTF-16, so folder names outside ASCII are not passed through a
        // narrow encoding.
        save_png(make_qr_image(content->toStdString(), kQrModulePixels), std::filesystem::path(path.toStdU16String()));
        ctx_.dialogs.information("QR Code", "QR Code salvo em:\n" + path);
    } catch (const std::exception& e) {
        // Failures in reading the product, building the image or writing the file all end in this
        // one dialog.
        ctx_.dialogs.error("QR Code", QString::fromUtf8(e.what()));
    }
}

void ProductsPage::restock_selected() {
    const auto id = selected_product_id();
    if (!id) {
        ctx_.dialogs.warning("Re-stock", "Selecione um produto.");
        return;
    }
    // The restock itself belongs to restock_product_by_id; this page only checks that a row is
    // selected.
    restock_product_by_id(ctx_, *id);
}

}  // namespace catalogue
}  // namespace nimbra
