// A small SQLite VFS over the platform's default one that fails writes on request, like a
// full or failing disk, and refuses to open files for writing in a folder, like a
// read-only data folder. Installed as the default VFS, so the store uses it unchanged.
#pragma once

#include <string>

namespace nimbra::testing {

struct StorageFault {
    int code = 0;              // SQLITE_FULL, SQLITE_IOERR_WRITE...; 0: no write fault
    std::string path_part;     // only files whose path holds this text (empty: every file)
    int writes_before = 0;     // writes that still succeed before the fault begins
    bool refuse_open = false;  // opening a matching file for writing fails (read-only folder)
};

class FaultyVfs {
public:
    // Registers the VFS as SQLite's default (once per process).
    static void install();
    static void arm(const StorageFault& fault);
    static void disarm();
    // Writes, syncs, truncations and opens refused since the last arm().
    static int refusals();
};

}  // namespace nimbra::testing
