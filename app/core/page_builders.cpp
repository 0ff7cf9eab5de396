// The builders of the pages compiled into this program. The build defines
// NIMBRA_PAGE_<KEY> for each page whose header and source are part of the UI library.
#include "app/core/app.h"

#ifdef NIMBRA_PAGE_HOME
#include "app/core/dashboard_page.h"
#endif
#ifdef NIMBRA_PAGE_PDV
#include "app/pos/pdv_page.h"
#endif
#ifdef NIMBRA_PAGE_PRODUCTS
#include "app/catalogue/products_page.h"
#endif
#ifdef NIMBRA_PAGE_STOCK
#include "app/catalogue/stock_page.h"
#endif
#ifdef NIMBRA_PAGE_HISTORY
#include "app/backoffice/history_page.h"
#endif
#ifdef NIMBRA_PAGE_QUOTES
#include "app/backoffice/quotes_page.h"
#endif
#ifdef NIMBRA_PAGE_CASH
#include "app/backoffice/cash_page.h"
#endif
#ifdef NIMBRA_PAGE_PRINTERS
#include "app/printing/printers_page.h"
#endif
#ifdef NIMBRA_PAGE_PIX
#include "app/payments/pix_page.h"
#endif
#ifdef NIMBRA_PAGE_SETTINGS
#include "app/payments/settings_page.h"
#endif

namespace nimbra {

std::map<std::string, PageBuilder> default_page_builders() {
    std::map<std::string, PageBuilder> builders;
#ifdef NIMBRA_PAGE_HOME
    builders["home"] = [](App& app) { page_dashboard(app); };
#endif
#ifdef NIMBRA_PAGE_PDV
    builders["pdv"] = [](App& app) { page_pdv(app); };
#endif
#ifdef NIMBRA_PAGE_PRODUCTS
    builders["products"] = [](App& app) { page_products(app); };
#endif
#ifdef NIMBRA_PAGE_STOCK
    builders["stock"] = [](App& app) { page_stock(app); };
#endif
#ifdef NIMBRA_PAGE_HISTORY
    builders["history"] = [](App& app) { page_history(app); };
#endif
#ifdef NIMBRA_PAGE_QUOTES
    builders["quotes"] = [](App& app) { page_quotes(app); };
#endif
#ifdef NIMBRA_PAGE_CASH
    builders["cash"] = [](App& app) { page_cash(app); };
#endif
#ifdef NIMBRA_PAGE_PRINTERS
    builders["printers"] = [](App& app) { page_printers(app); };
#endif
#ifdef NIMBRA_PAGE_PIX
    builders["pix"] = [](App& app) { page_pix(app); };
#endif
#ifdef NIMBRA_PAGE_SETTINGS
    builders["settings"] = [](App& app) { page_settings(app); };
#endif
    return builders;
}

}  // namespace nimbra
