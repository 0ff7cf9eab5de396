// The Windows back end's device over a device context opened elsewhere: the spooler opens
// printers with it, and the tests draw into a bitmap through the very same GDI calls.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <memory>

#include "app/printing/spooler.h"

namespace nimbra {

// Takes the context: the device deletes it when destroyed.
std::unique_ptr<PrintDevice> make_gdi_print_device(HDC dc);

}  // namespace nimbra

#endif  // _WIN32
