# Widgets of the counter: the page, its item models and its two modal windows.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/pdv_page.cpp" "${NIMBRA_UI_DIR}/pdv_page.h"
  "${NIMBRA_UI_DIR}/catalogue_widget.cpp" "${NIMBRA_UI_DIR}/catalogue_widget.h"
  "${NIMBRA_UI_DIR}/measure_dialog.cpp" "${NIMBRA_UI_DIR}/measure_dialog.h"
  "${NIMBRA_UI_DIR}/payment_dialog.cpp" "${NIMBRA_UI_DIR}/payment_dialog.h"
)
# "◇ PIX QR" hands over to the PIX page where that page is part of the program (its
# folder's ui.cmake runs before this one).
if("${CMAKE_CURRENT_SOURCE_DIR}/payments/pix_page.cpp" IN_LIST NIMBRA_UI_SOURCES)
  set_source_files_properties("${NIMBRA_UI_DIR}/pdv_page.cpp" PROPERTIES COMPILE_DEFINITIONS NIMBRA_COUNTER_HAS_PIX_PAGE)
endif()
