// The manager PIN asked before a protected action, and setting or removing it. The
// stored form is the salted hash in `manager_pin_hash`; the PIN itself is never kept or
// logged.
#pragma once

#include "app/core/manager_pin.h"

namespace nimbra {

struct PageContext;

inline constexpr const char* MANAGER_PIN_TITLE = "PIN do gerente";

// True when the action may go on: no PIN is set, or the manager typed it. A wrong entry,
// the pause after repeated wrong entries and a cancelled prompt say why (the cancelled
// prompt says nothing) and answer false. Every answer goes to the diagnostics log with the
// operator, never the PIN.
bool manager_pin_allows(PageContext& ctx, PinAction action);

// Sets or changes the PIN (typed twice; the current one first when one is set) and saves
// the configuration. False when nothing changed.
bool set_manager_pin_ui(PageContext& ctx);
// Removes the PIN after the current one is typed. False when nothing changed.
bool remove_manager_pin_ui(PageContext& ctx);

}  // namespace nimbra
