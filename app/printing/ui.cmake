# Widgets of printing: the printers page.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/printers_page.cpp" "${NIMBRA_UI_DIR}/printers_page.h"
)
