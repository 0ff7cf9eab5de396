# Widgets of the reports: the reports page with its charts, and the home page's sparkline.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/report_charts.cpp" "${NIMBRA_UI_DIR}/report_charts.h"
  "${NIMBRA_UI_DIR}/reports_page.cpp" "${NIMBRA_UI_DIR}/reports_page.h"
  "${NIMBRA_UI_DIR}/revenue_sparkline.cpp" "${NIMBRA_UI_DIR}/revenue_sparkline.h"
)
