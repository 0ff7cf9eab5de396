// The application's probe modes, answered before any window exists:
//   --probe-runtime     the program and its shared libraries load (exit 0);
//   --probe-components  QR encoding, PNG writing, print support, SQLite 3.24 or later
//                       and TLS-capable HTTP all work (exit 0), else exit 1.
#pragma once

namespace nimbra {

// The exit status of the probe asked for, or -1 when the arguments ask for none.
int run_probe_mode(int argc, char** argv);

// Each check alone, for tests; false with a short reason in `why`.
bool probe_qr(const char** why);
bool probe_png(const char** why);
bool probe_print_support(const char** why);
bool probe_sqlite(const char** why);
bool probe_tls_http(const char** why);

}  // namespace nimbra
