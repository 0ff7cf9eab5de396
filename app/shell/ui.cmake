# The window shell: the application object, the main window with its header, rail, page
# host, footer, shortcuts, status indicators and synchronisation schedule, the sign-in
# screen, and the one table of pages.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/nimbra_application.cpp" "${NIMBRA_UI_DIR}/nimbra_application.h"
  "${NIMBRA_UI_DIR}/app.cpp" "${NIMBRA_UI_DIR}/app.h"
  "${NIMBRA_UI_DIR}/signin_screen.cpp"
  "${NIMBRA_UI_DIR}/signin_session.cpp"
  "${NIMBRA_UI_DIR}/page_table.cpp"
)

# The window looks for its logo beside the executable, where the launcher puts it; the same
# in the build tree, so that the program started from there shows it too.
function(_nimbra_copy_logo)
  set(logo "${PROJECT_SOURCE_DIR}/launcher/resources/nimbra_logo.png")
  if(TARGET nimbra-fiscal AND EXISTS "${logo}")
    add_custom_command(TARGET nimbra-fiscal POST_BUILD
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${logo}" "$<TARGET_FILE_DIR:nimbra-fiscal>/nimbra_logo.png"
      VERBATIM)
  endif()
endfunction()
cmake_language(DEFER CALL _nimbra_copy_logo)
