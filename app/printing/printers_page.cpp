/*
 * Builds the printers page. A main card shows the selected printer, the default-printer line, a
 * combo of installed printers and refresh, test and save buttons, and a second card lists model
 * tips. Every spooler access goes through options_.spooler, a factory called anew for each action
 * and falling back to make_system_spooler. The combo's trimmed text is the page's choice. It is
 * copied to ctx_.printer_choice at construction, on each user pick and after each refresh, and
 * save_printer is the only place that writes it to the config. refresh_printer_captions runs the
 * same lookup without a page, for captions elsewhere.
 */
#include "app/printing/printers_page.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/core/config.h"
#include "app/printing/printer_texts.h"
#include "app/printing/spooler.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {
namespace {

// qs and ss convert between UTF-8 std::string and QString, the boundary between the page and the
// non-Qt printing helpers.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ss(const QString& text) { return text.toUtf8().toStdString(); }

// A null combo reads as empty text.
QString trimmed_text(const QComboBox* combo) { return combo ? combo->currentText().trimmed() : QString(); }

QLabel* wrapped(QWidget* parent, const char* text, const QFont& font, const char* color, int wrap) {
    QLabel* label = make_label(parent, QString::fromUtf8(text), font, color);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    return label;
}

QPushButton* action_button(QWidget* parent, const char* text, const char* fill, const char* hover) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    style_button(b, fill, hover, Palette::TEXT, 10, 38);
    b->setFont(ui_font(10, true));
    // Keeps the button from becoming the auto-default button that Enter would press.
    b->setAutoDefault(false);
    return b;
}

// The factory used whenever the page's options supply none.
std::unique_ptr<PrintSpooler> default_spooler() { return make_system_spooler(); }

}  // namespace

// Lists the printers and proposes one from the configured name, with no page or combo involved. It
// announces the proposal through printer_refreshed and returns the names; it never writes the
// config or ctx.printer_choice.
std::vector<std::string> refresh_printer_captions(PageContext& ctx, PrintSpooler& spooler) {
    const std::vector<std::string> names = list_windows_printers(spooler);
    const std::string current = ss(qs(ctx.cfg_text("printer_name")).trimmed());
    const std::string proposal = choose_preferred_printer(spooler, current);
    ctx.events.printer_refreshed(qs(proposal).trimmed());
    return names;
}

namespace printing {

PrintersPage::PrintersPage(PageContext& context, QWidget* parent, PrintersPageOptions options)
    : Page(context, parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("printersPage"));
    // A missing factory is replaced before any button can reach spooler(), so spooler() always has
    // a callable to invoke.
    if (!options_.spooler) options_.spooler = default_spooler;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(build_main_card(), 1);
    row->addWidget(build_tips_card(), 1);
    // Runs after build_main_card has put the configured name into the combo, so the context holds
    // that name before any refresh happens.
    ctx_.printer_choice = choice();
}

QWidget* PrintersPage::build_main_card() {
    QFrame* card = make_card(this);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(24, 22, 24, 22);
    v->setSpacing(10);
    v->addWidget(make_label(card, QStringLiteral("Impressora principal"), ui_font(18, true), Palette::TEXT));
    v->addWidget(wrapped(card, print_service_note_text().c_str(), ui_font(9),
                         Palette::MUTED, 520));

    auto* status = new QFrame(card);
    status->setObjectName(QStringLiteral("printerStatusBox"));
    style_frame(status, "#111c2b", 14, "#2c1d40");
    auto* sv = new QVBoxLayout(status);
    sv->setContentsMargins(16, 12, 16, 12);
    sv->setSpacing(4);
    selected_ = make_label(status, QStringLiteral("Nenhuma impressora selecionada"), ui_font(13, true), Palette::TEXT);
    selected_->setObjectName(QStringLiteral("printer_selected_lbl"));
    default_ = wrapped(status, "", ui_font(9), Palette::MUTED, 500);
    default_->setObjectName(QStringLiteral("printer_default_lbl"));
    sv->addWidget(selected_);
    sv->addWidget(default_);
    v->addWidget(status);

    v->addWidget(make_label(card, QStringLiteral("IMPRESSORAS INSTALADAS"), ui_font(9, true), Palette::PURPLE3));

    // Editable only so that it can show a configured name that is not installed (as the
    // page starts); the line is read-only, so a name can only be picked from the list.
    combo_ = new QComboBox(card);
    combo_->setObjectName(QStringLiteral("printer_combo"));
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->lineEdit()->setReadOnly(true);
    apply_combo_style(combo_);
    combo_->lineEdit()->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; }")
                                          .arg(Palette::TEXT));
    // Shows the configured name even when it is not among the listed items, which the editable
    // combo allows.
    combo_->setEditText(qs(ctx_.cfg_text("printer_name")));
    // activated fires only on a user pick, so a programmatic change does not update the preview or
    // the shared choice.
    connect(combo_, &QComboBox::activated, this, [this] {
        printer_selection_preview();
        ctx_.printer_choice = choice();
    });
    v->addWidget(combo_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    refresh_ = action_button(card, "↻ Atualizar", "#28374f", Palette::HOVER);
    test_ = action_button(card, "▧ Testar", "#28374f", Palette::HOVER);
    save_ = action_button(card, "★ Salvar favorita", Palette::PURPLE, Palette::PURPLE2);
    // Each button runs one action; only saving also refreshes the list.
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh_printers(); });
    connect(test_, &QPushButton::clicked, this, [this] { print_test(); });
    connect(save_, &QPushButton::clicked, this, [this] { save_printer(); });
    for (QPushButton* b : {refresh_, test_, save_}) buttons->addWidget(b, 1);
    v->addLayout(buttons);
    v->addStretch(1);
    return card;
}

QWidget* PrintersPage::build_tips_card() {
    QFrame* card = make_card(this);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(24, 22, 24, 22);
    v->setSpacing(10);
    v->addWidget(make_label(card, QStringLiteral("Compatibilidade e dicas"), ui_font(18, true), Palette::TEXT));
    v->addWidget(make_label(card, QStringLiteral("Modelos usados no Nimbra Fiscal"), ui_font(9), Palette::MUTED));

    struct Model {
        const char* name;
        const char* description;
    };
    // "Wi‑Fi" with the non-breaking hyphen U+2011.
    for (const Model& m : {Model{"Epson L3250", "A4 • USB/Wi\u2011Fi • driver do Windows"},
                           Model{"Brother DCP-L2540DW", "A4 laser • USB/rede • driver do Windows"},
                           Model{"Brother DCP-T430W", "A4 jato de tinta • USB/Wi\u2011Fi"}}) {
        auto* row = new QFrame(card);
        row->setObjectName(QStringLiteral("printerModelRow"));
        style_frame(row, "#111c2b", 14, "#2b1b40");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(16, 10, 16, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(make_label(row, QString::fromUtf8(m.name), ui_font(10, true), Palette::TEXT));
        texts->addWidget(make_label(row, QString::fromUtf8(m.description), ui_font(8), Palette::MUTED));
        h->addLayout(texts, 1);
        // Each listed model gets the same badge.
        auto* badge = new QLabel(QStringLiteral("COMPATÍVEL"), row);
        badge->setFont(ui_font(7, true));
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: #17352f; border-radius: 8px; "
                                            "padding: 3px 8px; }")
                                 .arg(Palette::SUCCESS));
        h->addWidget(badge, 0, Qt::AlignVCenter);
        v->addWidget(row);
    }
    v->addWidget(wrapped(card,
                         "Se a impressora aparece na lista acima, o Nimbra pode enviar o cupom usando o driver "
                         "instalado. Use ‘Testar’ antes da primeira venda.",
                         ui_font(9), Palette::MUTED, 480));
    v->addStretch(1);
    return card;
}

// Creates a fresh spooler on every call; a null result means no print service, which callers
// handle separately.
std::unique_ptr<PrintSpooler> PrintersPage::spooler() const { return options_.spooler(); }

std::string PrintersPage::choice() const { return ss(trimmed_text(combo_)); }

void PrintersPage::set_choices(const std::vector<std::string>& names) {
    // Silences the combo's signals while it is rebuilt. The shown text is saved and restored
    // because clear() would otherwise wipe it.
    const QSignalBlocker block(combo_);
    const QString text = combo_->currentText();
    combo_->clear();
    for (const std::string& name : names) combo_->addItem(qs(name));
    combo_->setEditText(text);
}

std::vector<std::string> PrintersPage::refresh_printers() {
    const std::unique_ptr<PrintSpooler> sp = spooler();
    // Without a spooler, the labels, the combo and the shared choice stay as they were and no
    // event is sent.
    if (!sp) return {};
    const std::vector<std::string> names = list_windows_printers(*sp);
    set_choices(names);
    // The proposal is derived from the restored choice and applied only when non-empty; otherwise
    // the restored text stands.
    const std::string proposal = choose_preferred_printer(*sp, choice());
    if (!proposal.empty()) {
        const QSignalBlocker block(combo_);
        // An exact, case-sensitive match selects that row. setEditText runs afterwards so the
        // proposal is shown even when no row matches.
        const int index = combo_->findText(qs(proposal), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) combo_->setCurrentIndex(index);
        combo_->setEditText(qs(proposal));
    }
    const std::string selected = choice();
    // The default line is rebuilt from the spooler's default and the number of names just listed.
    default_->setText(qs(printer_default_line(get_default_printer(*sp), names.size())));
    selected_->setText(selected.empty() ? QStringLiteral("nenhuma selecionada") : qs(selected));
    // The context and the refresh event both carry the final selection, which may be the proposal
    // rather than what was typed or saved.
    ctx_.printer_choice = selected;
    ctx_.events.printer_refreshed(qs(selected));
    return names;
}

void PrintersPage::printer_selection_preview() {
    const QString name = trimmed_text(combo_);
    // The preview uses the capitalized placeholder, while refresh_printers writes the lowercase
    // one.
    selected_->setText(name.isEmpty() ? QStringLiteral("Nenhuma impressora selecionada") : name);
}

void PrintersPage::save_printer() {
    const std::string name = choice();
    Dialogs& dialogs = ctx_.dialogs;
    if (name.empty()) {
        dialogs.warning(QStringLiteral("Impressora"), QStringLiteral("Selecione uma impressora."));
        return;
    }
    // The choice enters the in-memory config before the save is tried, so it remains there if the
    // save fails.
    ctx_.cfg["printer_name"] = name;
    try {
        ctx_.save_config();
    } catch (const ConfigSaveError& e) {
        // The choice stays in memory (the counter prints on it) and is written by the next save.
        dialogs.error(QStringLiteral("Impressora"), QString::fromUtf8(e.what()));
        return;
    }
    // Runs only after a successful save, so the labels and the printer_refreshed event follow the
    // new name; the refresh may then propose a different one.
    refresh_printers();
    dialogs.information(QStringLiteral("Impressora"), qs(name) + QStringLiteral("\nfoi salva como impressora do Nimbra Fiscal."));
}

void PrintersPage::print_test() {
    const std::string printer = choice();
    Dialogs& dialogs = ctx_.dialogs;
    if (printer.empty()) {
        dialogs.warning(QStringLiteral("Impressora"), qs(select_installed_printer_text()));
        return;
    }
    const std::unique_ptr<PrintSpooler> sp = spooler();
    // Without a spooler, the test is not attempted and the no-printer text is reported as a failed
    // result.
    const PrintResult result = sp ? print_text_windows(*sp, printer_test_text(printer), printer)
                                  : PrintResult{false, no_printer_found_text()};
    // Success and failure both show the spooler's own message, as an information box or an error
    // box.
    if (result.ok) {
        dialogs.information(QStringLiteral("Impressão"), qs(result.message));
    } else {
        dialogs.error(QStringLiteral("Impressão"), qs(result.message));
    }
}

}  // namespace printing
}  // namespace nimbra
