// The settings page (page key "settings"): the shop's identification for receipts and the
// fiscal integrator, the backup and products-file commands, the note on automatic updates
// and a summary of this installation.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include "app/ui/page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nimbra {

namespace payments {

// The six keys the page shows, with their labels.
struct CompanyField {
    const char* key;
    const char* label;
};
inline constexpr std::array<CompanyField, 6> COMPANY_FIELDS{{{"company_name", "Nome da empresa"},
                                                            {"cnpj", "CNPJ"},
                                                            {"ie", "Inscrição Estadual"},
                                                            {"address", "Endereço"},
                                                            {"city_uf", "Cidade / UF"},
                                                            {"footer", "Rodapé do cupom"}}};

// Account, cloud and PIX keys: the page never writes them, so what sign-in and the PIX
// page store after the page was built survives a save here.
inline constexpr std::array<std::string_view, 10> SETTINGS_UNTOUCHED_KEYS{
    "supabase_url",  "supabase_publishable_key", "supabase_email", "supabase_refresh_token",
    "supabase_keep_connected", "cloud_auto_sync", "pix_key", "pix_name", "pix_city", "pix_description"};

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
    QLabel* summary_label() const { return summary_; }
    QLabel* version_label() const { return version_; }

private:
    QWidget* build_company_card(QWidget* parent);
    QWidget* build_data_card(QWidget* parent);
    QWidget* build_updates_card(QWidget* parent);
    QWidget* build_summary_card(QWidget* parent);

    std::map<std::string, QString> initial_values_;
    std::map<std::string, QLineEdit*> entries_;
    QPushButton* save_ = nullptr;
    QPushButton* backup_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* import_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* version_ = nullptr;
};

}  // namespace payments
}  // namespace nimbra
