# Widgets of the catalogue: products page, stock page and the home page (dashboard).
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/catalogue_ui.cpp" "${NIMBRA_UI_DIR}/catalogue_ui.h"
  "${NIMBRA_UI_DIR}/products_page.cpp" "${NIMBRA_UI_DIR}/products_page.h"
  "${NIMBRA_UI_DIR}/stock_page.cpp" "${NIMBRA_UI_DIR}/stock_page.h"
  "${NIMBRA_UI_DIR}/dashboard_page.cpp" "${NIMBRA_UI_DIR}/dashboard_page.h"
)
