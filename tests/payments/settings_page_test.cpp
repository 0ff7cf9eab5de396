// The settings page offscreen: the six company fields saved as typed, the ten keys it
// never writes, the other keys as they stood when the page was built, the printer choice
// of the printers page, PIX data generated after the page was built, the summary of this
// computer, and the backup and products-file buttons.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include <QPointer>

#include "app/core/config.h"
#include "app/payments/pix_page.h"
#include "app/payments/settings_page.h"
#include "app/printing/printers_page.h"
#include "app/shell/app.h"
#include "app/store/db.h"
#include "tests/support/gui_fixture.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

using payments::SettingsPage;

QString u8(const char* text) { return QString::fromUtf8(text); }

class SettingsPageTest : public test::GuiFixture {
protected:
    void start_pages() {
        const std::vector<std::string> printers{"Balcão Laser", "EPSON L3250 Series"};
        start_with_counter({{"settings", page_of<SettingsPage>()},
               {"pix", page_of<payments::PixPage>()},
               {"printers", page_of<printing::PrintersPage>(PrintersPageOptions{
                                [printers] { return std::make_unique<test::ListedSpooler>(printers, ""); }})}});
    }
    SettingsPage* open_page() {
        app().show_page("settings");
        return app().page<SettingsPage>("settings");
    }
};

TEST_F(SettingsPageTest, CompanyFieldsSavedAndOtherKeysKept) {
    nlohmann::ordered_json file = DEFAULT_CONFIG;
    file["company_name"] = "Gráfica Antiga";
    file["fiscal_mode"] = "integrador_rest";
    file["nfce_provider_url"] = "https://nfce.example.com/emitir";
    file["series"] = 2;  // a number written by hand
    file["printer_name"] = "Balcão Laser";
    file["supabase_email"] = "caixa@grafica.com.br";
    file["pix_key"] = "chave-antiga";
    file["later_version_key"] = {{"kept", true}};
    write_config(file);
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->entry("company_name")->text(), u8("Gráfica Antiga"));
    EXPECT_EQ(page->initial_values().size(), DEFAULT_CONFIG.size());
    EXPECT_EQ(page->initial_values().at("series"), "2");

    // After the page was built: a sign-in, a keep-connected change and PIX data saved
    // elsewhere, and a key the page does not show changed behind its back.
    const nlohmann::ordered_json later = {{"supabase_email", "nova@grafica.com.br"},
                                          {"supabase_refresh_token", "refresh-2"},
                                          {"supabase_keep_connected", false},
                                          {"cloud_auto_sync", false},
                                          {"pix_key", "chave-nova"},
                                          {"pix_name", "GRAFICA NOVA"},
                                          {"pix_city", "CURITIBA"},
                                          {"pix_description", "Nova descrição"}};
    for (const auto& item : later.items()) app().cfg[item.key()] = item.value();
    app().cfg["fiscal_mode"] = "local";
    const std::string url = app().cfg_text("supabase_url");
    const std::string key = app().cfg_text("supabase_publishable_key");

    const std::vector<std::pair<const char*, const char*>> typed = {
        {"company_name", ""}, {"cnpj", "11.222.333/0001-81"}, {"ie", "  isento  "},
        {"address", "Rua das Flores, 100"}, {"city_uf", "Curitiba / PR"}, {"footer", "Volte sempre • obrigado"}};
    for (const auto& [k, v] : typed) page->entry(k)->setText(u8(v));
    page->save_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, u8("Configurações"));
    EXPECT_EQ(last_shown().text, u8("Configurações salvas."));

    const nlohmann::ordered_json written = config_file();
    for (const auto& [k, v] : typed) {
        EXPECT_EQ(app().cfg.at(k), v) << k << " as typed, untrimmed";
        EXPECT_EQ(written.at(k), v) << k;
    }
    // The ten keys the page never writes keep what was stored after it was built.
    for (const auto& item : later.items()) EXPECT_EQ(app().cfg.at(item.key()), item.value()) << item.key();
    EXPECT_EQ(app().cfg_text("supabase_url"), url);
    EXPECT_EQ(app().cfg_text("supabase_publishable_key"), key);
    for (const char* k : {"supabase_email", "supabase_keep_connected", "cloud_auto_sync", "pix_key", "pix_name",
                          "pix_city", "pix_description"})
        EXPECT_EQ(written.at(k), later.at(k)) << k;
    // Keys not shown go back to the text they had when the page was built.
    EXPECT_EQ(app().cfg_text("fiscal_mode"), "integrador_rest");
    EXPECT_EQ(app().cfg.at("series"), "2");
    EXPECT_EQ(app().cfg_text("nfce_provider_url"), "https://nfce.example.com/emitir");
    EXPECT_EQ(app().cfg_text("printer_name"), "Balcão Laser") << "printers page never built";
    EXPECT_EQ(app().cfg_text("environment"), "homologacao");
    // The file: the defaults in their order, then the key of a later version.
    std::vector<std::string> order;
    for (const auto& item : written.items()) order.push_back(item.key());
    ASSERT_EQ(order.size(), DEFAULT_CONFIG.size() + 1);
    EXPECT_EQ(order.back(), "later_version_key");
    EXPECT_EQ(written.at("later_version_key"), file.at("later_version_key"));
    std::size_t i = 0;
    for (const auto& item : DEFAULT_CONFIG.items()) EXPECT_EQ(order[i++], item.key());
}

// The amount from which a requested NFC-e asks for the buyer: empty by default (never asks),
// an amount saved as typed, an unreadable or negative one refused with nothing saved.
TEST_F(SettingsPageTest, BuyerThresholdSavedWhenItReads) {
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    QLineEdit* threshold = page->entry("nfce_buyer_threshold");
    ASSERT_NE(threshold, nullptr);
    EXPECT_TRUE(threshold->text().isEmpty());
    for (const char* refused : {"abc", "-10,00", "dez reais"}) {
        threshold->setText(u8(refused));
        page->save_button()->click();
        EXPECT_EQ(last_shown().kind, "warning") << refused;
        EXPECT_TRUE(last_shown().text.contains(u8(refused)));
        EXPECT_EQ(app().cfg_text("nfce_buyer_threshold"), "") << refused;
    }
    for (const char* saved : {"200,00", "", "10000"}) {
        threshold->setText(u8(saved));
        page->save_button()->click();
        EXPECT_EQ(last_shown().text, u8("Configurações salvas.")) << saved;
        EXPECT_EQ(config_file().at("nfce_buyer_threshold"), saved);
    }
}

TEST_F(SettingsPageTest, PrinterChoiceComesFromThePrintersPageWhenBuilt) {
    write_config({{"printer_name", "Balcão Laser"}});
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    page->save_button()->click();
    EXPECT_EQ(config_file().at("printer_name"), "Balcão Laser");

    // Picked on the printers page after the settings page was opened, not saved there.
    app().show_page("printers");
    auto* combo = app().page<printing::PrintersPage>("printers")->combo();
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->currentText(), u8("Balcão Laser")) << "the saved printer is installed";
    const int epson = combo->findText("EPSON L3250 Series");
    combo->setCurrentIndex(epson);
    emit combo->activated(epson);
    EXPECT_EQ(app().cfg_text("printer_name"), "Balcão Laser");

    app().show_page("settings");
    page->save_button()->click();
    EXPECT_EQ(app().cfg_text("printer_name"), "EPSON L3250 Series");
    EXPECT_EQ(config_file().at("printer_name"), "EPSON L3250 Series");
}

TEST_F(SettingsPageTest, PixDataSavedByGenerationSurvivesASettingsSave) {
    start_pages();
    SettingsPage* settings = open_page();
    ASSERT_NE(settings, nullptr);

    app().show_page("pix");
    payments::PixPage* pix = app().page<payments::PixPage>("pix");
    ASSERT_NE(pix, nullptr);
    pix->key_entry()->setText("pix@grafica.com.br");
    pix->name_entry()->setText(u8("Gráfica Azul"));
    pix->city_entry()->setText("Curitiba");
    pix->description_entry()->setText("Pedido balcão");
    ASSERT_TRUE(pix->generate_pix_qr());

    app().show_page("settings");
    settings->entry("company_name")->setText(u8("Gráfica Azul"));
    settings->save_button()->click();

    stop();
    start_pages();
    EXPECT_EQ(app().cfg_text("company_name"), "Gráfica Azul");
    for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{{"pix_key", "pix@grafica.com.br"},
                                                                               {"pix_name", "Gráfica Azul"},
                                                                               {"pix_city", "Curitiba"},
                                                                               {"pix_description", "Pedido balcão"}})
        EXPECT_EQ(app().cfg_text(k), v) << k;
}

TEST_F(SettingsPageTest, SummaryOfThisComputerAndUpdatesCard) {
    struct Case {
        nlohmann::ordered_json file;
        const char* account;
        const char* printer;
    };
    const std::vector<Case> cases = {
        {nlohmann::ordered_json::object(), "não informado", "não selecionada"},
        {{{"supabase_email", "caixa@grafica.com.br"}, {"printer_name", "Balcão Laser"}}, "caixa@grafica.com.br",
         "Balcão Laser"},
    };
    for (const Case& c : cases) {
        write_config(c.file);
        start_pages();
        SettingsPage* page = open_page();
        ASSERT_NE(page, nullptr);
        const QString expected = u8("Conta: ") + u8(c.account) + u8("\nImpressora favorita: ") + u8(c.printer) +
                                 u8("\nDados locais: ") +
                                 QDir::toNativeSeparators(QString::fromStdString(paths().BASE_DIR.string())) +
                                 u8("\nAplicativo: Nimbra Fiscal 2.7.1 • ") + payments::platform_summary();
        EXPECT_EQ(page->summary_label()->text(), expected);
        EXPECT_EQ(page->version_label()->text(), u8("Canal estável  •  versão instalada 2.7.1"));
        EXPECT_TRUE(test::has_label(page, "ATIVO"));
        EXPECT_FALSE(payments::platform_summary().trimmed().isEmpty());
        stop();
    }
}

TEST_F(SettingsPageTest, BackupAndProductsFileButtons) {
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    app().db->add_product("LONA-440", "Lona 440g", Decimal(25), "", "", "", 0, false, "sqm");

    // The start's daily backup may share this second's name: start from no folder.
    app().wait_for_backup();
    std::filesystem::remove_all(paths().BACKUPS_DIR);
    page->backup_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Backup");
    bool database_copy = false;
    for (const auto& entry : std::filesystem::directory_iterator(paths().BACKUPS_DIR))
        database_copy |= entry.path().extension() == ".db";
    EXPECT_TRUE(database_copy);

    const std::filesystem::path csv = paths().BASE_DIR / "produtos.csv";
    dialogs().reply_file(QString::fromStdString(csv.string()));
    page->export_button()->click();
    EXPECT_EQ(dialogs().of_kind("save_file").back().title, "Exportar produtos");
    ASSERT_TRUE(std::filesystem::exists(csv));
    EXPECT_NE(test::read_text(csv).find("Lona 440g"), std::string::npos);

    app().db->delete_product(app().db->products().at(0).integer("id"));
    ASSERT_TRUE(app().db->products().empty());
    dialogs().reply_file(QString::fromStdString(csv.string()));
    page->import_button()->click();
    EXPECT_EQ(dialogs().of_kind("open_file").back().title, "Importar produtos");
    EXPECT_EQ(last_shown().title, u8("Importação"));
    ASSERT_EQ(app().db->products().size(), 1u);
}

TEST_F(SettingsPageTest, RestoreBackupReplacesTheStoreOnlyWithAGoodCopy) {
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    // The day's copy made at start is not the one under test: only the copy made below is kept.
    app().wait_for_backup();
    std::filesystem::remove_all(paths().BACKUPS_DIR);
    db().add_product("A", "Antes da cópia", dec("1.00"));
    page->backup_button()->click();
    ASSERT_EQ(last_shown().kind, "information");
    db().add_product("D", "Depois da cópia", dec("2.00"));
    const auto names = [&] {
        std::vector<std::string> out;
        for (const Row& r : db().products()) out.push_back(r.text("name"));
        return out;
    };
    ASSERT_EQ(names().size(), 2u);

    // A file that is no store: refused, nothing changed.
    const std::filesystem::path junk = paths().BASE_DIR / "lixo.db";
    {
        std::ofstream out(junk, std::ios::binary);
        out << "isto não é um banco de dados";
    }
    dialogs().clear();
    dialogs().reply_item(1);  // "Outro arquivo..."
    dialogs().reply_file(QString::fromStdU16String(junk.u16string()));
    page->restore_button()->click();
    const auto lists = dialogs().of_kind("item");
    ASSERT_EQ(lists.size(), 1u);
    const QStringList offered = lists[0].text.split('\n');
    ASSERT_EQ(offered.size(), 3);
    EXPECT_TRUE(offered[1].startsWith(QStringLiteral("nimbra-"))) << offered[1].toStdString();
    EXPECT_EQ(offered[2], "Outro arquivo...");
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_TRUE(last_shown().text.startsWith(u8("Esta cópia não pode ser restaurada; nada foi alterado.")));
    EXPECT_EQ(names().size(), 2u);

    // The kept copy, declined at the confirmation: nothing changed.
    dialogs().clear();
    dialogs().reply_item(0);
    dialogs().reply_yes_no(false);
    page->restore_button()->click();
    EXPECT_EQ(dialogs().of_kind("yes_no").size(), 1u);
    EXPECT_EQ(names().size(), 2u);

    // Confirmed: the copy replaces the store, the pages are built again on it.
    const QPointer<SettingsPage> before(page);
    dialogs().clear();
    dialogs().reply_item(0);
    dialogs().reply_yes_no(true);
    page->restore_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_TRUE(last_shown().text.startsWith(u8("Backup restaurado."))) << last_shown().text.toStdString();
    EXPECT_EQ(names(), (std::vector<std::string>{"Antes da cópia"}));
    EXPECT_TRUE(db().full_sync_pending());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(app().current_page(), "settings");
    ASSERT_NE(app().page<SettingsPage>("settings"), nullptr);
    bool set_aside = false;
    for (const auto& entry : std::filesystem::directory_iterator(paths().BACKUPS_DIR))
        set_aside |= entry.path().filename().string().rfind("antes-da-restauracao-", 0) == 0;
    EXPECT_TRUE(set_aside);
}

// The shop's CNPJ: a wrong one typed now is refused with its message and nothing is saved;
// the alphanumeric form is accepted in either case and kept formatted; a stored one that does
// not check shows a warning and the rest can still be saved.
TEST_F(SettingsPageTest, TheShopsCnpjIsCheckedByItsDigitsWithoutLockingThePage) {
    nlohmann::ordered_json file = DEFAULT_CONFIG;
    file["cnpj"] = "12.345.678/0001-90";  // typed before the check
    write_config(file);
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->cnpj_warning_label()->isHidden());
    EXPECT_NE(page->cnpj_warning_label()->text().indexOf(u8("dígitos verificadores")), -1);

    page->entry("company_name")->setText(u8("Gráfica Nova"));
    page->save_button()->click();
    EXPECT_EQ(last_shown().text, u8("Configurações salvas.")) << "a stored CNPJ never locks the page";
    EXPECT_EQ(config_file().at("company_name"), "Gráfica Nova");
    EXPECT_EQ(config_file().at("cnpj"), "12.345.678/0001-90");

    struct Case {
        const char* typed;
        const char* stored;  // empty: refused
        const char* message_part;
    };
    const Case cases[] = {
        {"12.345.678/0001-91", "", "dígitos verificadores"},
        {"12ABC34501DE36", "", "dígitos verificadores"},
        {"1234", "", "14 caracteres"},
        {"12.abc.345/01de-35", "12.ABC.345/01DE-35", ""},
        {"11222333000181", "11.222.333/0001-81", ""},
        {"", "", ""},  // no CNPJ: allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        page->entry("cnpj")->setText(u8(c.typed));
        page->entry("company_name")->setText(u8(c.typed));
        const std::string before = config_file().at("cnpj").get<std::string>();
        page->save_button()->click();
        if (*c.message_part) {
            EXPECT_EQ(last_shown().kind, "warning");
            EXPECT_NE(last_shown().text.indexOf(u8(c.message_part)), -1) << last_shown().text.toStdString();
            EXPECT_EQ(config_file().at("cnpj"), before) << "nothing saved";
            continue;
        }
        EXPECT_EQ(last_shown().text, u8("Configurações salvas."));
        EXPECT_EQ(config_file().at("cnpj"), c.stored);
        EXPECT_TRUE(page->cnpj_warning_label()->isHidden());
    }
}

// The tax regime and the defaults for a new product: saved with the company data; a default
// that does not check is refused, also a CSOSN left as it was when the regime changes to one
// that takes a CST.
TEST_F(SettingsPageTest, TaxRegimeAndProductDefaults) {
    start_pages();
    SettingsPage* page = open_page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->crt_box()->currentData().toString(), "1");
    EXPECT_EQ(page->entry("default_csosn_cst")->text(), "102");

    page->entry("default_ncm")->setText("4911");
    page->save_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().text, u8("NCM padrão: O NCM tem 8 dígitos."));
    page->entry("default_ncm")->setText("49111090");

    page->crt_box()->setCurrentIndex(page->crt_box()->findData("3"));
    page->save_button()->click();
    EXPECT_EQ(last_shown().text, u8("CSOSN / CST padrão: CST do ICMS inválido para o Regime Normal (por exemplo 00)."));
    EXPECT_EQ(app().cfg_text("crt"), "1") << "nothing saved";
    page->entry("default_csosn_cst")->setText("00");
    page->save_button()->click();
    EXPECT_EQ(last_shown().text, u8("Configurações salvas."));
    const nlohmann::ordered_json written = config_file();
    EXPECT_EQ(written.at("crt"), "3");
    EXPECT_EQ(written.at("default_ncm"), "49111090");
    EXPECT_EQ(written.at("default_csosn_cst"), "00");
    EXPECT_EQ(written.at("default_cfop"), "5102");
}

}  // namespace
}  // namespace nimbra

