// The application's probe modes, answered before any window exists:
//   --probe-runtime     the program and its shared libraries load (exit 0);
//   --probe-components  the windowing plugin the application will use loads, and QR
//                       encoding, PNG writing, print support, SQLite 3.24 or later and
//                       TLS-capable HTTP all work (exit 0), else exit 1.
#pragma once

#include <QStringList>

namespace nimbra {

// The windowing plugins the application tries, in order: QT_QPA_PLATFORM when the user set
// it; "windows" on Windows; on Linux "wayland" then "xcb" for a Wayland session, "xcb" for an
// X display, otherwise "offscreen".
QStringList window_platform_candidates();
// Makes the application use those candidates (sets QT_QPA_PLATFORM when it is unset). Call
// before the application object is made.
void choose_window_platform();

// The runtime set-up program installs Qt's plugins in a "plugins" folder beside the Qt
// libraries, where Qt's own lookup (relative to a bin folder) does not look: on Windows this
// adds that folder to the library paths. Call before the application object is made; the
// probes call it themselves.
void use_runtime_plugins();
// The folder of the Qt runtime the program loaded (where Qt6Core.dll is, on Windows; its
// plugins/ and translations/ are beside it); empty elsewhere.
QString runtime_folder();

// The exit status of the probe asked for, or -1 when the arguments ask for none.
int run_probe_mode(int argc, char** argv);

// Each check alone, for tests; false with a short reason in `why`.
// Loads the first candidate's plugin that can be found in Qt's plugin folders.
bool probe_window_plugin(const char** why);
bool probe_qr(const char** why);
bool probe_png(const char** why);
bool probe_print_support(const char** why);
bool probe_sqlite(const char** why);
bool probe_tls_http(const char** why);

}  // namespace nimbra
