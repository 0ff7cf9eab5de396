// The builders of the pages compiled into this program. The build defines
// NIMBRA_PAGE_<KEY> as the header of each page whose header and source are part of the
// UI library (app/core/ui.cmake).
#include "app/core/app.h"

#ifdef NIMBRA_PAGE_HOME
#include NIMBRA_PAGE_HOME
#endif
#ifdef NIMBRA_PAGE_PDV
#include NIMBRA_PAGE_PDV
#endif
#ifdef NIMBRA_PAGE_PRODUCTS
#include NIMBRA_PAGE_PRODUCTS
#endif
#ifdef NIMBRA_PAGE_STOCK
#include NIMBRA_PAGE_STOCK
#endif
#ifdef NIMBRA_PAGE_HISTORY
#include NIMBRA_PAGE_HISTORY
#endif
#ifdef NIMBRA_PAGE_REPORTS
#include NIMBRA_PAGE_REPORTS
#endif
#ifdef NIMBRA_PAGE_QUOTES
#include NIMBRA_PAGE_QUOTES
#endif
#ifdef NIMBRA_PAGE_CASH
#include NIMBRA_PAGE_CASH
#endif
#ifdef NIMBRA_PAGE_PRINTERS
#include NIMBRA_PAGE_PRINTERS
#endif
#ifdef NIMBRA_PAGE_PIX
#include NIMBRA_PAGE_PIX
#endif
#ifdef NIMBRA_PAGE_SETTINGS
#include NIMBRA_PAGE_SETTINGS
#endif

namespace nimbra {

// Maps each page key to a builder that calls that page's function. A key is present only when the
// build defined the page's NIMBRA_PAGE_ macro, so the map holds exactly the pages compiled in, and
// every call builds a fresh map.
std::map<std::string, PageBuilder> default_page_builders() {
    std::map<std::string, PageBuilder> builders;
#ifdef NIMBRA_PAGE_HOME
    // The "home" key builds through page_dashboard, the one page whose function name differs from
    // its key.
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
#ifdef NIMBRA_PAGE_REPORTS
    builders["reports"] = [](App& app) { page_reports(app); };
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
    // A build that defines none of the page macros returns an empty map.
    return builders;
}

// Extra builders for the main screen. Only the quotes page contributes one, install_quote_actions,
// and only when its header is compiled in, so without it the vector is empty.
std::vector<PageBuilder> default_main_screen_setups() {
    std::vector<PageBuilder> setups;
#ifdef NIMBRA_PAGE_QUOTES
    setups.push_back([](App& app) { install_quote_actions(app); });
#endif
    return setups;
}

}  // namespace nimbra
