# Widgets of the main window: theme, dialogs, text window, application object, the window
# itself and the table of page builders.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/theme.cpp" "${NIMBRA_UI_DIR}/theme.h"
  "${NIMBRA_UI_DIR}/dialogs.cpp" "${NIMBRA_UI_DIR}/dialogs.h"
  "${NIMBRA_UI_DIR}/text_window.cpp" "${NIMBRA_UI_DIR}/text_window.h"
  "${NIMBRA_UI_DIR}/nimbra_application.cpp" "${NIMBRA_UI_DIR}/nimbra_application.h"
  "${NIMBRA_UI_DIR}/app.cpp" "${NIMBRA_UI_DIR}/app.h"
  "${NIMBRA_UI_DIR}/page_builders.cpp"
)

# A page is compiled in when its header and its source are part of the UI library. The
# list of UI sources is complete only at the end of this directory, so the check is deferred;
# the glob re-runs the configuration when a page header appears.
file(GLOB _nimbra_page_headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/*_page.h")
function(_nimbra_enable_pages)
  set(defs "")
  # key:stem[|stem...]; the first stem whose header and source are present wins.
  foreach(entry
      "HOME:core/dashboard_page|catalogue/dashboard_page" "PDV:pos/pdv_page" "PRODUCTS:catalogue/products_page"
      "STOCK:catalogue/stock_page" "HISTORY:backoffice/history_page" "REPORTS:reports/reports_page" "QUOTES:backoffice/quotes_page"
      "CASH:backoffice/cash_page" "PRINTERS:printing/printers_page" "PIX:payments/pix_page"
      "SETTINGS:payments/settings_page")
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 key)
    list(GET parts 1 stems)
    string(REPLACE "|" ";" stems "${stems}")
    foreach(stem ${stems})
      set(src "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp")
      if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.h" AND "${src}" IN_LIST NIMBRA_UI_SOURCES)
        list(APPEND defs "NIMBRA_PAGE_${key}=\"app/${stem}.h\"")
        break()
      endif()
    endforeach()
  endforeach()
  set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/core/page_builders.cpp"
    PROPERTIES COMPILE_DEFINITIONS "${defs}")
  # The window looks for its logo beside the executable, where the launcher puts it; the same
  # in the build tree, so that the program started from there shows it too.
  set(logo "${PROJECT_SOURCE_DIR}/launcher/resources/nimbra_logo.png")
  if(TARGET nimbra-fiscal AND EXISTS "${logo}")
    add_custom_command(TARGET nimbra-fiscal POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${logo}" "$<TARGET_FILE_DIR:nimbra-fiscal>/nimbra_logo.png"
      VERBATIM)
  endif()
endfunction()
cmake_language(DEFER CALL _nimbra_enable_pages)
