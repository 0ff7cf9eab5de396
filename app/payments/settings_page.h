// The settings page (page key "settings"): the shop's identification for receipts and the
// fiscal integrator, the backup and products-file commands, the note on automatic updates
// and a summary of this installation.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include "app/ui/page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nimbra {

namespace payments {

// The keys the page shows, with their labels.
struct CompanyField {
    const char* key;
    const char* label;
};
inline constexpr std::array<CompanyField, 8> COMPANY_FIELDS{{{"company_name", "Nome da empresa"},
                                                            {"cnpj", "CNPJ"},
                                                            {"ie", "Inscrição Estadual"},
                                                            {"address", "Endereço"},
                                                            {"city_uf", "Cidade / UF"},
                                                            {"phone", "Telefone"},
                                                            {"footer", "Rodapé do cupom"},
                                                            {"quote_validity_days", "Validade dos orçamentos (dias)"}}};
// Shown after them: the amount from which a requested NFC-e asks for the buyer's CPF/CNPJ.
inline constexpr CompanyField BUYER_THRESHOLD_FIELD{"nfce_buyer_threshold",
                                                    "NFC-e: pedir CPF/CNPJ a partir de (R$; vazio: nunca)"};

// The tax regime's defaults for a new product, with their labels (shown below the regime).
inline constexpr std::array<CompanyField, 4> FISCAL_DEFAULT_FIELDS{{{"default_ncm", "NCM padrão"},
                                                                   {"default_cfop", "CFOP padrão"},
                                                                   {"default_csosn_cst", "CSOSN / CST padrão"},
                                                                   {"default_origin", "Origem padrão (0 a 8)"}}};

// Why the company and fiscal fields cannot be saved as typed, or nothing. A value kept as
// it was stored is not judged (a warning shows it), so nobody is locked out of the page;
// `crt_changed` judges the CSOSN/CST default again under the new regime.
struct SettingsRefusal {
    std::string key;      // the field to fix
    std::string message;
};
std::optional<SettingsRefusal> company_settings_problem(const std::map<std::string, std::string>& typed,
                                                        const std::map<std::string, std::string>& stored);
// The warning shown for a stored CNPJ that does not check, or empty.
std::string stored_cnpj_warning(const std::string& stored);

// Account, cloud and PIX keys: the page never writes them, so what sign-in and the PIX
// page store after the page was built survives a save here.
// The manager PIN, its discount limit, the blind count and the counter's operator are
// written by their own controls (and the counter) the moment they change.
// The window's size, the file dialogs' folders and the closed register's question are
// written where they change too.
inline constexpr std::array<std::string_view, 17> SETTINGS_UNTOUCHED_KEYS{
    "supabase_url",  "supabase_publishable_key", "supabase_email", "supabase_refresh_token",
    "supabase_keep_connected", "cloud_auto_sync", "pix_key", "pix_name", "pix_city", "pix_description",
    "manager_pin_hash", "manager_pin_discount_percent", "blind_cash_count", "counter_operator",
    "cash_sale_asks_register", "window_size", "file_dialog_folders"};

// "Sobre este computador": account, favourite printer, data folder, program and system.
QString computer_summary(const PageContext& ctx);
// The system line's end: "Windows 10/11 x64" on Windows, the running system elsewhere.
QString platform_summary();

class SettingsPage : public Page {
    Q_OBJECT
public:
    SettingsPage(PageContext& context, QWidget* parent);

    void save_settings();

    // The text of every default key as it stood when the page was built (shown fields
    // are read from their entries when saving).
    const std::map<std::string, QString>& initial_values() const { return initial_values_; }
    QLineEdit* entry(const std::string& key) const;
    QPushButton* save_button() const { return save_; }
    QPushButton* backup_button() const { return backup_; }
    QPushButton* export_button() const { return export_; }
    QPushButton* import_button() const { return import_; }
    QPushButton* restore_button() const { return restore_; }
    // "PIN do gerente e caixa": the PIN, the discount limit that asks for it, the blind count.
    QPushButton* set_pin_button() const { return set_pin_; }
    QPushButton* remove_pin_button() const { return remove_pin_; }
    QLabel* pin_state_label() const { return pin_state_; }
    QLineEdit* discount_limit_entry() const { return discount_limit_; }
    QPushButton* discount_limit_button() const { return save_limit_; }
    QCheckBox* blind_count_box() const { return blind_count_; }
    // "Venda em dinheiro com o caixa fechado": ask to open the register (`cash_sale_asks_register`).
    QCheckBox* register_question_box() const { return register_question_; }
    void save_discount_limit();
    void set_blind_count(bool on);
    QLabel* summary_label() const { return summary_; }
    QComboBox* crt_box() const { return crt_; }
    QLabel* cnpj_warning_label() const { return cnpj_warning_; }
    QLabel* version_label() const { return version_; }

private:
    QWidget* build_company_card(QWidget* parent);
    QWidget* build_data_card(QWidget* parent);
    QWidget* build_security_card(QWidget* parent);
    void show_pin_state();
    bool save_protected(const char* key, nlohmann::ordered_json value);
    QWidget* build_updates_card(QWidget* parent);
    QWidget* build_summary_card(QWidget* parent);

    std::map<std::string, QString> initial_values_;
    std::map<std::string, QLineEdit*> entries_;
    QPushButton* save_ = nullptr;
    QPushButton* backup_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* set_pin_ = nullptr;
    QPushButton* remove_pin_ = nullptr;
    QLabel* pin_state_ = nullptr;
    QLineEdit* discount_limit_ = nullptr;
    QPushButton* save_limit_ = nullptr;
    QCheckBox* blind_count_ = nullptr;
    QCheckBox* register_question_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* version_ = nullptr;
    QComboBox* crt_ = nullptr;
    QLabel* cnpj_warning_ = nullptr;
    // The company and fiscal fields as this page last saved them.
    std::map<std::string, std::string> saved_;
};

}  // namespace payments
}  // namespace nimbra
