// The one table of pages: rail order, texts, and how each page is built. Adding a page is
// adding its row here (and its files to its folder's ui.cmake).
#include "app/backoffice/cash_page.h"
#include "app/backoffice/customers_page.h"
#include "app/backoffice/history_page.h"
#include "app/backoffice/orders_page.h"
#include "app/backoffice/quotes_page.h"
#include "app/catalogue/dashboard_page.h"
#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/payments/pix_page.h"
#include "app/payments/settings_page.h"
#include "app/pos/pdv_page.h"
#include "app/printing/printers_page.h"
#include "app/reports/reports_page.h"
#include "app/shell/app.h"

namespace nimbra {

namespace {

// Turns a page class into the factory stored in its row. The lambda builds a T from the shared
// context and the parent, so each page class needs that two-argument constructor and must convert
// to Page*.
template <class T>
PageFactory page_factory() {
    return [](PageContext& context, QWidget* parent) -> Page* { return new T(context, parent); };
}

}  // namespace

const std::vector<PageEntry>& page_table() {
    // Built once on first call as a function-local static and returned by reference, so pointers
    // into it, such as those page_entry returns, stay valid for the whole run.
    static const std::vector<PageEntry> table = {
        {"home", "⌂", "Resumo", "Visão geral", "Resumo do caixa, estoque, sincronização e atalhos principais.",
         page_factory<catalogue::DashboardPage>()},
        {"pdv", "⊞", "Vender", "Frente de caixa", "Leitura rápida de produtos, itens registrados e fechamento à vista.",
         page_factory<pos::PdvPage>()},
        {"products", "▦", "Produtos", "Produtos", "Cadastre preços, códigos e formas de venda sem confundir os campos.",
         page_factory<catalogue::ProductsPage>()},
        {"stock", "▥", "Estoque", "Estoque", "Acompanhe produtos controlados, itens baixos e reposições.",
         page_factory<catalogue::StockPage>()},
        {"history", "◷", "Vendas", "Histórico de vendas", "Consulte faturamento, pagamentos, troco e reimpressões.",
         page_factory<backoffice::HistoryPage>()},
        {"reports", "◔", "Relatórios", "Relatórios", "Faturamento por dia, pagamentos, horários e produtos em gráficos.",
         page_factory<reports::ReportsPage>()},
        {"quotes", "▤", "Orçar", "Orçamentos", "Salve propostas, consulte valores e recupere itens sem baixar estoque.",
         page_factory<backoffice::QuotesPage>()},
        {"orders", "▩", "Pedidos", "Pedidos de produção",
         "Acompanhe sinal, prazo, produção, entrega e saldo dos pedidos dos clientes.",
         page_factory<backoffice::OrdersPage>()},
        {"customers", "◎", "Clientes", "Clientes",
         "Cadastre clientes com CPF/CNPJ, telefone e e-mail para a nota e os orçamentos.",
         page_factory<backoffice::CustomersPage>()},
        {"cash", "▣", "Caixa", "Controle de caixa",
         "Abertura, reforço, sangria, conferência e fechamento do dinheiro físico.", page_factory<backoffice::CashPage>()},
        {"printers", "▧", "Imprimir", "Impressoras", "Escolha, teste e salve a impressora preferida do caixa.",
         page_factory<printing::PrintersPage>()},
        {"pix", "◇", "PIX", "PIX / QR Code", "Gere cobranças PIX e salve o QR Code quando precisar.",
         page_factory<payments::PixPage>()},
        {"settings", "⚙", "Ajustes", "Configurações", "Dados da empresa, backups, importação e estado das atualizações.",
         page_factory<payments::SettingsPage>()},
    };
    return table;
}

namespace {

// A key that the page `key` runs as `action`.
std::function<bool(App&)> run_on(const char* key, PageAction action) {
    // The key is a string-literal pointer, so capturing it by value never dangles. The binding
    // reports false when app.page finds no page for the key or the page's run() declines the
    // action. It reports true only when the page ran it.
    return [key, action](App& app) {
        Page* page = app.page(key);
        return page && page->run(action);
    };
}

}  // namespace

// Each row holds a key code, the page key the binding belongs to, and the handler. Ctrl+F is
// folded into one int with toCombined() so it fits the same field as the plain function keys.
const std::vector<ShortcutBinding>& shortcut_table() {
    // F3 names the sale's buyer. F4, F6 and F7 act on the cart, so only while the counter is there; F7 saves a quote
    // whether or not the quotes page was ever visited.
    static const std::vector<ShortcutBinding> table = {
        {Qt::Key_F2, "pdv", run_on("pdv", PageAction::focus_code)},
        {QKeyCombination(Qt::CTRL | Qt::Key_F).toCombined(), "pdv", run_on("pdv", PageAction::focus_search)},
        {Qt::Key_F3, "pdv", run_on("pdv", PageAction::set_buyer)},
        {Qt::Key_F4, "pdv", run_on("pdv", PageAction::remove_item)},
        {Qt::Key_F6, "pdv", run_on("pdv", PageAction::clear_cart)},
        {Qt::Key_F7, "pdv",
         [](App& app) {
             // The quotes page is fetched by type and key and passed on as is. This binding
             // reports true regardless of what save_quote_from_cart does.
             backoffice::save_quote_from_cart(app.context(), app.page<backoffice::QuotesPage>("quotes"));
             return true;
         }},
        {Qt::Key_F8, "pdv", run_on("pdv", PageAction::finalize)},
        {Qt::Key_F9, "pdv", run_on("pdv", PageAction::finalize_print)},
    };
    return table;
}

// Linear scan over the thirteen rows. The result points into the static table, or is nullptr for
// an unknown key.
const PageEntry* page_entry(const std::string& key) {
    for (const PageEntry& entry : page_table())
        if (key == entry.key) return &entry;
    return nullptr;
}

}  // namespace nimbra
