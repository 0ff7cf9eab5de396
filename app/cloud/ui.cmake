# The sign-in screen, the background results and the synchronisation requests of the window.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/signin_screen.cpp"
  "${NIMBRA_UI_DIR}/signin_session.cpp"
)
