/*
 * Builds the settings page as a scrolling column of cards: company and fiscal data, backup and CSV
 * actions, manager PIN and register options, update notes and a summary of this computer. The
 * constructor snapshots every default configuration key as text before the cards are built,
 * because the company edits start from that snapshot. save_settings checks every company field
 * together through company_settings_problem, comparing the typed values with what is stored (that
 * snapshot, overlaid by saved_ after each save). As a result, an invalid value already stored is
 * refused only when it is changed. The discount limit and blind count go through save_protected
 * one key at a time after the manager PIN, and the register question is saved at once without it.
 */
#include "app/payments/settings_page.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QSignalBlocker>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

#include "app/core/app_paths.h"
#include "app/core/config.h"
#include "app/core/fiscal_ids.h"
#include "app/core/manager_pin.h"
#include "app/core/money.h"
#include "app/ui/cards.h"
#include "app/ui/cash_register_prompt.h"
#include "app/ui/dialogs.h"
#include "app/ui/file_actions.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {
namespace {

// Built from data and size, so a string_view that is not zero-terminated converts correctly; ss
// turns a QString back into UTF-8 bytes.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ss(const QString& text) { return text.toUtf8().toStdString(); }

// The text form of a configured value: a text as it is, nothing as empty, others as JSON.
QString text_form(const nlohmann::ordered_json& cfg, const std::string& key) {
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    if (it->is_string()) return qs(it->get<std::string>());
    // Non-text values come back as their JSON text, for example the number 10 as "10" and true as
    // "true".
    return qs(it->dump());
}

// save_settings skips the keys listed in SETTINGS_UNTOUCHED_KEYS, so this page never overwrites
// their configured values.
bool untouched(std::string_view key) {
    return std::find(payments::SETTINGS_UNTOUCHED_KEYS.begin(), payments::SETTINGS_UNTOUCHED_KEYS.end(), key) !=
           payments::SETTINGS_UNTOUCHED_KEYS.end();
}

// Every action button on the page shares this setup and differs only in its text and its fill and
// hover colors.
QPushButton* action_button(QWidget* parent, const char* text, const char* fill, const char* hover) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    style_button(b, fill, hover, Palette::TEXT, 10, 40);
    b->setFont(ui_font(10, true));
    b->setAutoDefault(false);
    return b;
}

QVBoxLayout* card_layout(QFrame* card) {
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(24, 20, 24, 20);
    v->setSpacing(8);
    return v;
}

}  // namespace

namespace payments {

namespace {

// A missing key reads as empty, so an absent entry and an empty one compare as equal in
// company_settings_problem.
std::string at(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// True for an empty text or one made only of spaces, tabs, CR and LF; such a field is never
// validated.
bool blank_text(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Empty for a blank or valid CNPJ. Otherwise the warning carries the parser's error and is shown
// under the field without blocking a save.
std::string stored_cnpj_warning(const std::string& stored) {
    if (blank_text(stored)) return {};
    std::string error;
    if (fiscal::parse_cnpj(stored, &error)) return {};
    return "Atenção: o CNPJ salvo não confere. " + error +
           " Corrija quando puder; os outros dados podem ser salvos normalmente.";
}

// Returns the first refusal found, or nothing. A CNPJ is checked only when it differs from the
// stored one and is not blank, so a wrong stored CNPJ does not stop the other fields from being
// saved. The regime must always parse.
std::optional<SettingsRefusal> company_settings_problem(const std::map<std::string, std::string>& typed,
                                                        const std::map<std::string, std::string>& stored) {
    auto changed = [&](const std::string& key) { return at(typed, key) != at(stored, key); };
    if (changed("cnpj") && !blank_text(at(typed, "cnpj"))) {
        std::string error;
        if (!fiscal::parse_cnpj(at(typed, "cnpj"), &error)) return SettingsRefusal{"cnpj", error};
    }
    const std::optional<fiscal::Crt> crt = fiscal::parse_crt(at(typed, "crt"));
    if (!crt) return SettingsRefusal{"crt", "Escolha o regime tributário da empresa."};
    struct Rule {
        const char* key;
        const char* label;
        fiscal::Check check;
        bool again;  // judged again when the regime changes
    };
    // All four checks are computed up front; the loop then ignores the result for blank fields.
    const Rule rules[] = {
        {"default_ncm", "NCM padrão", fiscal::check_ncm(at(typed, "default_ncm")), false},
        {"default_cfop", "CFOP padrão", fiscal::check_cfop(at(typed, "default_cfop")), false},
        {"default_csosn_cst", "CSOSN / CST padrão", fiscal::check_csosn_cst(at(typed, "default_csosn_cst"), *crt), true},
        {"default_origin", "Origem padrão", fiscal::check_origin(at(typed, "default_origin")), false},
    };
    for (const Rule& r : rules) {
        // Blank or valid fields pass. An invalid one is refused when it was edited, or, for CSOSN
        // / CST, when the regime changed. For example, an untouched CSOSN / CST that the new
        // regime rejects is refused under its own key.
        if (blank_text(at(typed, r.key)) || r.check.ok()) continue;
        if (changed(r.key) || (r.again && changed("crt"))) return SettingsRefusal{r.key, std::string(r.label) + ": " + r.check.error};
    }
    return std::nullopt;
}

// On Windows this is a fixed text; elsewhere it is Qt's product name followed by the CPU
// architecture.
QString platform_summary() {
#ifdef _WIN32
    return QStringLiteral("Windows 10/11 x64");
#else
    return QSysInfo::prettyProductName() + QStringLiteral(" ") + QSysInfo::currentCpuArchitecture();
#endif
}

// The account is the signed-in user's email, falling back to the configured supabase_email. An
// empty account or printer shows a placeholder instead of a blank.
QString computer_summary(const PageContext& ctx) {
    std::string email = ctx.user_email;
    if (email.empty()) email = ctx.cfg_text("supabase_email");
    const std::string printer = ctx.cfg_text("printer_name");
    return QStringLiteral("Conta: ") + (email.empty() ? QStringLiteral("não informado") : qs(email)) +
           QStringLiteral("\nImpressora favorita: ") + (printer.empty() ? QStringLiteral("não selecionada") : qs(printer)) +
           QStringLiteral("\nDados locais: ") + QDir::toNativeSeparators(QString::fromStdU16String(ctx.paths.BASE_DIR.u16string())) +
           QStringLiteral("\nAplicativo: ") + qs(APP_NAME) + QStringLiteral(" ") + qs(APP_VERSION) + QStringLiteral(" • ") +
           platform_summary();
}

SettingsPage::SettingsPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    setObjectName(QStringLiteral("settingsPage"));
    // Must run before the cards are built: the company edits take their first text from
    // initial_values_, and save_settings treats it as the stored side.
    for (const auto& item : DEFAULT_CONFIG.items()) initial_values_[item.key()] = text_form(ctx_.cfg, item.key());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area, its column and its viewport are all transparent, so only the cards paint
    // over the page's background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#settingsScroll { background: transparent; border: none; }"));
    auto* column = new QWidget(scroll);
    column->setObjectName(QStringLiteral("settingsColumn"));
    column->setStyleSheet(QStringLiteral("QWidget#settingsColumn { background: transparent; }"));
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 8, 0);
    v->setSpacing(14);
    v->addWidget(build_company_card(column));
    v->addWidget(build_data_card(column));
    v->addWidget(build_security_card(column));
    v->addWidget(build_updates_card(column));
    v->addWidget(build_summary_card(column));
    v->addStretch(1);
    scroll->setWidget(column);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
}

QWidget* SettingsPage::build_company_card(QWidget* parent) {
    QFrame* card = make_card(parent);
    QVBoxLayout* v = card_layout(card);
    v->addWidget(make_label(card, QStringLiteral("Dados da empresa"), ui_font(17, true), Palette::TEXT));
    v->addWidget(make_label(card, QStringLiteral("Essas informações são usadas na identificação e no cupom impresso."),
                            ui_font(9), Palette::MUTED));
    // The buyer threshold is appended to the company fields, so it gets an edit in the same list
    // and is saved together with them.
    std::vector<CompanyField> fields(COMPANY_FIELDS.begin(), COMPANY_FIELDS.end());
    fields.push_back(BUYER_THRESHOLD_FIELD);
    for (const CompanyField& f : fields) {
        v->addSpacing(4);
        v->addWidget(make_label(card, qs(f.label).toUpper(), ui_font(8, true), "#d3dced"));
        auto* edit = new QLineEdit(initial_values_[f.key], card);
        edit->setObjectName(QString::fromUtf8(f.key));
        edit->setFont(ui_font(11));
        edit->setFixedHeight(37);
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: #111c2b; color: %1; border: 1px solid %2; "
                                           "border-radius: 10px; padding: 0 12px; selection-background-color: %3; }"
                                           "QLineEdit:focus { border: 1px solid %3; }")
                                .arg(Palette::TEXT, Palette::BORDER, Palette::PURPLE));
        // save_settings reads typed values from entries_ and writes each one to the configuration
        // key of the same name.
        entries_[f.key] = edit;
        v->addWidget(edit);
        // The warning label exists only if the company fields include "cnpj". The fiscal default
        // edits and save_settings use the cnpj edit and this label without checking for them.
        if (std::string_view(f.key) == "cnpj") {
            // Letters in the first 12 places are accepted (the alphanumeric CNPJ).
            cnpj_warning_ = make_label(card, qs(stored_cnpj_warning(ss(initial_values_[f.key]))), ui_font(9, true),
                                       Palette::WARNING);
            cnpj_warning_->setObjectName(QStringLiteral("cnpj_warning"));
            cnpj_warning_->setWordWrap(true);
            // Hidden when there is nothing to warn about, so it takes no room in the card.
            cnpj_warning_->setVisible(!cnpj_warning_->text().isEmpty());
            v->addWidget(cnpj_warning_);
        }
    }
    // The tax regime and the classification a new product starts with.
    v->addSpacing(10);
    v->addWidget(make_label(card, QStringLiteral("REGIME TRIBUTÁRIO (CRT)"), ui_font(8, true), "#d3dced"));
    crt_ = new QComboBox(card);
    crt_->setObjectName(QStringLiteral("crt"));
    crt_->setFont(ui_font(11));
    crt_->setFixedHeight(37);
    // Each item shows "code - label" and keeps the bare code as its data; that data is what gets
    // compared and saved.
    for (fiscal::Crt c : {fiscal::Crt::SimplesNacional, fiscal::Crt::SimplesExcessoSublimite, fiscal::Crt::RegimeNormal,
                          fiscal::Crt::Mei})
        crt_->addItem(qs(fiscal::crt_code(c) + " - " + fiscal::crt_label(c)), qs(fiscal::crt_code(c)));
    // The stored code is trimmed before matching. An unknown or empty value selects the first
    // item, so the combo always holds a regime that parse_crt can read.
    const int stored_crt = crt_->findData(initial_values_["crt"].trimmed());
    crt_->setCurrentIndex(stored_crt >= 0 ? stored_crt : 0);
    v->addWidget(crt_);
    v->addWidget(make_label(card, QStringLiteral("Novos produtos começam com esta classificação fiscal (pode ser alterada em cada produto)."),
                            ui_font(9), Palette::MUTED));
    auto* defaults = new QHBoxLayout;
    defaults->setSpacing(10);
    for (const CompanyField& f : FISCAL_DEFAULT_FIELDS) {
        auto* column = new QVBoxLayout;
        column->addWidget(make_label(card, qs(f.label).toUpper(), ui_font(8, true), "#d3dced"));
        auto* edit = new QLineEdit(initial_values_[f.key], card);
        edit->setObjectName(QString::fromUtf8(f.key));
        edit->setFont(ui_font(11));
        edit->setFixedHeight(37);
        // Copies the cnpj edit's style, which needs that edit to have been built earlier in the
        // company loop.
        edit->setStyleSheet(entries_.at("cnpj")->styleSheet());
        entries_[f.key] = edit;
        column->addWidget(edit);
        defaults->addLayout(column, 1);
    }
    v->addLayout(defaults);
    save_ = action_button(card, "Salvar dados da empresa", Palette::PURPLE, Palette::PURPLE2);
    connect(save_, &QPushButton::clicked, this, [this] { save_settings(); });
    v->addSpacing(6);
    v->addWidget(save_, 0, Qt::AlignRight);
    return card;
}

QWidget* SettingsPage::build_data_card(QWidget* parent) {
    QFrame* card = make_card(parent);
    QVBoxLayout* v = card_layout(card);
    v->addWidget(make_label(card, QStringLiteral("Dados, backup e migração"), ui_font(16, true), Palette::TEXT));
    v->addWidget(make_label(card,
                            QStringLiteral("Faça cópias antes de alterações grandes ou leve seu catálogo para outro "
                                           "computador."),
                            ui_font(9), Palette::MUTED));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    backup_ = action_button(card, "Criar backup", "#28374f", Palette::HOVER);
    export_ = action_button(card, "Exportar produtos CSV", "#28374f", Palette::HOVER);
    import_ = action_button(card, "Importar produtos CSV", "#28374f", Palette::HOVER);
    restore_ = action_button(card, "Restaurar backup", "#28374f", Palette::HOVER);
    connect(restore_, &QPushButton::clicked, this, [this] { restore_backup_ui(ctx_); });
    connect(backup_, &QPushButton::clicked, this, [this] { backup_data(ctx_); });
    connect(export_, &QPushButton::clicked, this, [this] { export_products_csv(ctx_); });
    connect(import_, &QPushButton::clicked, this, [this] { import_products_csv(ctx_); });
    for (QPushButton* b : {backup_, restore_, export_, import_}) row->addWidget(b, 1);
    v->addSpacing(4);
    v->addLayout(row);
    return card;
}

QWidget* SettingsPage::build_security_card(QWidget* parent) {
    QFrame* card = make_card(parent);
    QVBoxLayout* v = card_layout(card);
    v->addWidget(make_label(card, QStringLiteral("PIN do gerente e caixa"), ui_font(16, true), Palette::TEXT));
    QLabel* note = make_label(card,
                              QStringLiteral("Com o PIN definido, cancelar ou devolver vendas, excluir produtos, alterar "
                                             "preços, fazer sangria, fechar o caixa, dar desconto acima do limite e "
                                             "restaurar backup pedem o PIN do gerente. O PIN não fica gravado, só a "
                                             "sua verificação."),
                              ui_font(9), Palette::MUTED);
    note->setWordWrap(true);
    note->setMaximumWidth(920);
    v->addWidget(note);
    pin_state_ = make_label(card, QString(), ui_font(10, true), Palette::PURPLE3);
    v->addWidget(pin_state_);
    auto* pin_row = new QHBoxLayout;
    pin_row->setSpacing(10);
    set_pin_ = action_button(card, "Definir ou alterar PIN", "#28374f", Palette::HOVER);
    remove_pin_ = action_button(card, "Remover PIN", "#28374f", Palette::HOVER);
    // The state is refreshed after the prompt whether or not the PIN actually changed, so the
    // label and the Remove button follow the stored hash.
    connect(set_pin_, &QPushButton::clicked, this, [this] {
        set_manager_pin_ui(ctx_);
        show_pin_state();
    });
    connect(remove_pin_, &QPushButton::clicked, this, [this] {
        remove_manager_pin_ui(ctx_);
        show_pin_state();
    });
    pin_row->addWidget(set_pin_, 1);
    pin_row->addWidget(remove_pin_, 1);
    v->addLayout(pin_row);

    v->addSpacing(4);
    v->addWidget(make_label(card, QStringLiteral("DESCONTO ACIMA DE (%) PEDE O PIN"), ui_font(8, true), "#d3dced"));
    auto* limit_row = new QHBoxLayout;
    limit_row->setSpacing(10);
    // The limit starts from the configured text and is saved on its own through
    // save_discount_limit, never by save_settings.
    discount_limit_ = new QLineEdit(qs(ctx_.cfg_text("manager_pin_discount_percent")), card);
    discount_limit_->setObjectName(QStringLiteral("manager_pin_discount_percent"));
    discount_limit_->setFont(ui_font(11));
    discount_limit_->setFixedHeight(37);
    discount_limit_->setMaximumWidth(160);
    discount_limit_->setStyleSheet(QStringLiteral("QLineEdit { background: #111c2b; color: %1; border: 1px solid %2; "
                                                  "border-radius: 10px; padding: 0 12px; }")
                                       .arg(Palette::TEXT, Palette::BORDER));
    save_limit_ = action_button(card, "Salvar limite", "#28374f", Palette::HOVER);
    connect(save_limit_, &QPushButton::clicked, this, [this] { save_discount_limit(); });
    limit_row->addWidget(discount_limit_);
    limit_row->addWidget(save_limit_);
    limit_row->addStretch(1);
    v->addLayout(limit_row);

    v->addSpacing(4);
    blind_count_ = new QCheckBox(QStringLiteral("Fechamento cego: ao fechar o caixa, pedir o valor contado antes de "
                                                "mostrar o esperado"),
                                 card);
    blind_count_->setFont(ui_font(10));
    blind_count_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(Palette::TEXT));
    blind_count_->setChecked(blind_cash_count_enabled(ctx_.cfg));
    // clicked fires only on user action, not on setChecked, so set_blind_count can set the box
    // again without calling itself.
    connect(blind_count_, &QCheckBox::clicked, this, [this](bool on) { set_blind_count(on); });
    v->addWidget(blind_count_);
    // A shop that does not use the register switches the question off.
    register_question_ = new QCheckBox(QStringLiteral("Venda ou devolução em dinheiro com o caixa fechado: avisar e "
                                                      "oferecer abrir o caixa"),
                                       card);
    register_question_->setObjectName(QStringLiteral("cash_sale_asks_register"));
    register_question_->setFont(ui_font(10));
    register_question_->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(Palette::TEXT));
    register_question_->setChecked(asks_for_register(ctx_));
    // Saved at once without the PIN. On a failed write the box is put back with its signals
    // blocked, then the error is shown.
    connect(register_question_, &QCheckBox::clicked, this, [this](bool on) {
        try {
            ctx_.save_setting("cash_sale_asks_register", on);
        } catch (const std::exception& e) {
            const QSignalBlocker quiet(register_question_);
            register_question_->setChecked(!on);
            ctx_.dialogs.error(QStringLiteral("Configurações"), QString::fromUtf8(e.what()));
        }
    });
    v->addWidget(register_question_);
    show_pin_state();
    return card;
}

// The PIN counts as set whenever a hash is stored, and removing is offered only then.
void SettingsPage::show_pin_state() {
    const bool set = !ctx_.cfg_text("manager_pin_hash").empty();
    pin_state_->setText(set ? QStringLiteral("PIN do gerente: definido") : QStringLiteral("PIN do gerente: não definido"));
    remove_pin_->setEnabled(set);
}

// Saves one protected setting at once, after the PIN; puts it back when the write fails.
bool SettingsPage::save_protected(const char* key, nlohmann::ordered_json value) {
    // A refused PIN returns false before anything is written; the caller then restores its widget
    // to the stored value.
    if (!manager_pin_allows(ctx_, PinAction::ProtectedSettings)) return false;
    try {
        ctx_.save_setting(key, std::move(value));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(QStringLiteral("Configurações"), QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// Accepts a percentage from 0 to 100 inclusive: "12,5" is saved, while "150", "-1" or text that
// does not parse gets a warning.
void SettingsPage::save_discount_limit() {
    const QString typed = discount_limit_->text().trimmed();
    std::optional<Decimal> percent;
    try {
        // A parse exception is swallowed and leaves percent empty, so it falls into the same
        // warning as an out-of-range value.
        percent = parse_decimal_input(typed.toStdString());
    } catch (const std::exception&) {
    }
    if (!percent || percent->is_negative() || *percent > Decimal(100)) {
        ctx_.dialogs.warning(QStringLiteral("Configurações"),
                             QStringLiteral("Informe o limite de desconto como um percentual de 0 a 100, como 10 ou 12,5."));
        return;
    }
    const std::string text = typed.toStdString();
    // The typed text is compared as text, so an identical value returns without asking for the
    // PIN. "10,0" against a stored "10" still counts as a change.
    if (text == ctx_.cfg_text("manager_pin_discount_percent")) return;
    if (!save_protected("manager_pin_discount_percent", text)) {
        // After a refused PIN or a failed write, the edit shows the stored limit again.
        discount_limit_->setText(qs(ctx_.cfg_text("manager_pin_discount_percent")));
        return;
    }
    ctx_.dialogs.information(QStringLiteral("Configurações"), QStringLiteral("Limite de desconto salvo."));
}

void SettingsPage::set_blind_count(bool on) {
    // The PIN is asked only when the choice differs from the stored one. On refusal the box
    // returns to the stored value with its signals blocked.
    if (on != blind_cash_count_enabled(ctx_.cfg) && !save_protected("blind_cash_count", on)) {
        const QSignalBlocker quiet(blind_count_);
        blind_count_->setChecked(blind_cash_count_enabled(ctx_.cfg));
        return;
    }
    blind_count_->setChecked(on);
}

QWidget* SettingsPage::build_updates_card(QWidget* parent) {
    QFrame* card = make_card(parent);
    QVBoxLayout* v = card_layout(card);
    auto* heading = new QHBoxLayout;
    heading->addWidget(make_label(card, QStringLiteral("Atualizações automáticas"), ui_font(16, true), Palette::TEXT), 1);
    auto* badge = new QLabel(QStringLiteral("ATIVO"), card);
    badge->setFont(ui_font(8, true));
    badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: #17352f; border-radius: 8px; padding: 3px 10px; }").arg(Palette::SUCCESS));
    heading->addWidget(badge, 0, Qt::AlignVCenter);
    v->addLayout(heading);
    version_ = make_label(card, QStringLiteral("Canal estável  •  versão instalada ") + qs(APP_VERSION), ui_font(10, true),
                          Palette::PURPLE3);
    v->addWidget(version_);
    QLabel* note = make_label(card,
                              QStringLiteral("Ao abrir, o inicializador consulta o Supabase. Pacotes de interface são "
                                             "validados com SHA-256 antes de serem aplicados. O launcher não substitui o "
                                             "próprio executável em segundo plano."),
                              ui_font(9), Palette::MUTED);
    note->setWordWrap(true);
    note->setMaximumWidth(920);
    v->addWidget(note);
    return card;
}

QWidget* SettingsPage::build_summary_card(QWidget* parent) {
    QFrame* card = make_card(parent);
    QVBoxLayout* v = card_layout(card);
    v->addWidget(make_label(card, QStringLiteral("Sobre este computador"), ui_font(15, true), Palette::TEXT));
    summary_ = make_label(card, computer_summary(ctx_), ui_font(9), Palette::MUTED);
    summary_->setObjectName(QStringLiteral("settings_summary"));
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Selectable so the data folder path and account can be copied from the page.
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(summary_);
    return card;
}

// Returns null for keys that have no edit, such as "crt", which is a combo, and the default keys
// the page does not show.
QLineEdit* SettingsPage::entry(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

void SettingsPage::save_settings() {
    // A blank threshold is allowed. Any other text must parse to a non-negative amount: "200,00"
    // passes, while "-5" or letters stop the save before anything else is checked.
    if (const QLineEdit* threshold = entry(BUYER_THRESHOLD_FIELD.key); threshold && !threshold->text().trimmed().isEmpty()) {
        std::optional<Decimal> amount;
        try {
            amount = parse_decimal_input(ss(threshold->text()), "0");
        } catch (const DecimalError&) {
        }
        if (!amount || amount->is_negative()) {
            ctx_.dialogs.warning(QStringLiteral("Configurações"),
                                 QStringLiteral("Valor inválido para pedir CPF/CNPJ na NFC-e: \"%1\". Use por exemplo "
                                                "200,00 ou deixe em branco.")
                                     .arg(threshold->text()));
            return;
        }
    }
    std::map<std::string, std::string> typed, stored;
    for (const auto& [key, edit] : entries_) typed[key] = ss(edit->text());
    typed["crt"] = ss(crt_->currentData().toString());
    // The stored side is the construction-time snapshot, overlaid by what the last successful save
    // here wrote.
    for (const auto& [key, value] : initial_values_) stored[key] = ss(value);
    for (const auto& [key, value] : saved_) stored[key] = value;
    if (const std::optional<SettingsRefusal> refusal = company_settings_problem(typed, stored)) {
        // Focus moves to the refused field when it has an edit; a refused regime has none, so only
        // the message appears.
        if (QLineEdit* edit = entry(refusal->key)) edit->setFocus(Qt::OtherFocusReason);
        ctx_.dialogs.warning(QStringLiteral("Configurações"), qs(refusal->message));
        return;
    }
    // A CNPJ typed now is kept in its usual form ("12.ABC.345/01DE-35").
    if (typed["cnpj"] != stored["cnpj"])
        if (const auto cnpj = fiscal::parse_cnpj(typed["cnpj"])) entry("cnpj")->setText(qs(fiscal::format_document(cnpj->digits)));
    // Keys not among the defaults are left as they are.
    for (const auto& item : DEFAULT_CONFIG.items()) {
        const std::string& key = item.key();
        if (untouched(key)) continue;
        const QLineEdit* edit = entry(key);
        // A default key with no edit gets back the text captured at construction.
        ctx_.cfg[key] = ss(edit ? edit->text() : initial_values_.at(key));
    }
    // Written after the loop, so the combo's code replaces anything the loop wrote under "crt".
    ctx_.cfg["crt"] = typed["crt"];
    // A printer chosen elsewhere in the program is saved along with the page's fields.
    if (ctx_.printer_choice) ctx_.cfg["printer_name"] = *ctx_.printer_choice;
    // A failed write is left to the window's handler of callback errors.
    ctx_.save_config();
    // What was saved is now what is stored: judged as such at the next save.
    for (const auto& [key, value] : typed) saved_[key] = key == "cnpj" ? ss(entry("cnpj")->text()) : value;
    // The warning is computed again from the CNPJ as now stored, so it clears once a valid one is
    // saved.
    cnpj_warning_->setText(qs(stored_cnpj_warning(ss(entry("cnpj")->text()))));
    cnpj_warning_->setVisible(!cnpj_warning_->text().isEmpty());
    ctx_.dialogs.information(QStringLiteral("Configurações"), QStringLiteral("Configurações salvas."));
}

}  // namespace payments
}  // namespace nimbra
