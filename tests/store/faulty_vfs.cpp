/*
 * Wraps the platform's default SQLite VFS so tests can make writes, truncations, syncs or
 * read-write opens fail on demand. install registers the wrapper once as the default VFS. Each
 * file SQLite opens through it is one block that holds a FaultyFile header followed by the real
 * VFS's file object. Every call either forwards to that real object or first asks write_fault
 * whether it must fail. arm and disarm replace the shared StorageFault under a mutex and reset the
 * counters, so a fault applies to every connection in the process from the moment it is armed.
 */
#include "tests/store/faulty_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace nimbra::testing {
namespace {

// Guards g_fault and g_writes, which every connection and thread using this VFS shares.
std::mutex g_mutex;
StorageFault g_fault;
// Writes let through since the last arm, compared with writes_before. Truncates and syncs count
// here too, because they also call write_fault.
int g_writes = 0;
// Atomic, so refusals() can read it without taking the mutex.
std::atomic<int> g_refusals{0};
// The default VFS found at install, which every forwarding function calls.
sqlite3_vfs* g_real = nullptr;

// The wrapper's file: our header, then the real VFS's file object.
struct FaultyFile {
    // Must be the first member, so the sqlite3_file pointer SQLite passes in can be cast to
    // FaultyFile.
    sqlite3_file base;
    // Allocated on a successful open and freed in x_close.
    std::string* path;
    // The real file object sits right after this header inside the szOsFile bytes SQLite allocated
    // for each file.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
FaultyFile* of(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f); }

// An empty path_part matches every file.
bool matches(const std::string& path) {
    return g_fault.path_part.empty() || path.find(g_fault.path_part) != std::string::npos;
}

// The fault's code when this write must fail, else SQLITE_OK.
int write_fault(FaultyFile* f) {
    std::lock_guard lock(g_mutex);
    if (g_fault.code == 0 || !matches(*f->path)) return SQLITE_OK;
    if (g_writes < g_fault.writes_before) {
        ++g_writes;
        return SQLITE_OK;
    }
    ++g_refusals;
    return g_fault.code;
}

int x_close(sqlite3_file* f) {
    // Closes the real file when it has methods, then frees the path copied at open.
    int rc = of(f)->real()->pMethods ? of(f)->real()->pMethods->xClose(of(f)->real()) : SQLITE_OK;
    delete of(f)->path;
    return rc;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) { return of(f)->real()->pMethods->xRead(of(f)->real(), buf, n, at); }
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    if (int rc = write_fault(of(f)); rc != SQLITE_OK) return rc;
    return of(f)->real()->pMethods->xWrite(of(f)->real(), buf, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    // SQLITE_FULL is passed through as is. Any other code is reported as SQLITE_IOERR_TRUNCATE,
    // the error code for this operation.
    if (int rc = write_fault(of(f)); rc != SQLITE_OK) return rc == SQLITE_FULL ? rc : SQLITE_IOERR_TRUNCATE;
    return of(f)->real()->pMethods->xTruncate(of(f)->real(), size);
}
int x_sync(sqlite3_file* f, int flags) {
    // As for truncate: SQLITE_FULL is passed through, and any other code becomes
    // SQLITE_IOERR_FSYNC.
    if (int rc = write_fault(of(f)); rc != SQLITE_OK) return rc == SQLITE_FULL ? rc : SQLITE_IOERR_FSYNC;
    return of(f)->real()->pMethods->xSync(of(f)->real(), flags);
}
int x_size(sqlite3_file* f, sqlite3_int64* size) { return of(f)->real()->pMethods->xFileSize(of(f)->real(), size); }
int x_lock(sqlite3_file* f, int level) { return of(f)->real()->pMethods->xLock(of(f)->real(), level); }
int x_unlock(sqlite3_file* f, int level) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), level); }
int x_check(sqlite3_file* f, int* out) { return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out); }
int x_control(sqlite3_file* f, int op, void* arg) { return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg); }
int x_sector(sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); }
int x_device(sqlite3_file* f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return of(f)->real()->pMethods->xShmMap(of(f)->real(), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) { return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags); }
void x_shm_barrier(sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); }
int x_shm_unmap(sqlite3_file* f, int del) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return of(f)->real()->pMethods->xFetch(of(f)->real(), at, n, out); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return of(f)->real()->pMethods->xUnfetch(of(f)->real(), at, p); }

// Version 3 of the method table, which includes the shared-memory and memory-map entries. All of
// them forward unchanged.
const sqlite3_io_methods kMethods = {
    3,         x_close,    x_read,        x_write,    x_truncate, x_sync,   x_size,    x_lock, x_unlock, x_check,
    x_control, x_sector,   x_device,      x_shm_map,  x_shm_lock, x_shm_barrier, x_shm_unmap, x_fetch, x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* f = of(file);
    // Cleared first because SQLite calls xClose on a failed open only when pMethods is non-null.
    // Every failure path below therefore leaves the wrapper unclosed and cleans up itself.
    f->base.pMethods = nullptr;
    // A null name becomes an empty path, which only an empty path_part matches.
    const std::string path = name ? name : "";
    {
        std::lock_guard lock(g_mutex);
        // Only read-write opens are refused; read-only opens still go through.
        if (g_fault.refuse_open && (flags & SQLITE_OPEN_READWRITE) && matches(path)) {
            ++g_refusals;
            return SQLITE_CANTOPEN;
        }
    }
    std::memset(f->real(), 0, static_cast<size_t>(g_real->szOsFile));
    int rc = g_real->xOpen(g_real, name, f->real(), flags, out_flags);
    if (rc != SQLITE_OK) {
        // The real VFS may have set its methods despite failing, so its file is closed here,
        // because SQLite will not close the wrapper.
        if (f->real()->pMethods) f->real()->pMethods->xClose(f->real());
        return rc;
    }
    f->path = new std::string(path);
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync) { return g_real->xDelete(g_real, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int x_full(sqlite3_vfs*, const char* name, int n, char* out) { return g_real->xFullPathname(g_real, name, n, out); }
void* x_dlopen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dlerror(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*x_dlsym(sqlite3_vfs*, void* h, const char* name))(void) { return g_real->xDlSym(g_real, h, name); }
void x_dlclose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int x_random(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int x_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
// The default VFS may leave this entry null, and 0 is returned then.
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0; }
int x_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

}  // namespace

void FaultyVfs::install() {
    // call_once makes repeated or concurrent calls register the VFS only once.
    static std::once_flag once;
    std::call_once(once, [] {
        // Initialises SQLite so sqlite3_vfs_find can return the default VFS.
        sqlite3_initialize();
        g_real = sqlite3_vfs_find(nullptr);
        // Static, so the registered struct outlives every connection.
        static sqlite3_vfs vfs{};
        // Version 2 covers xCurrentTimeInt64. The version 3 system-call entries are left unset.
        vfs.iVersion = 2;
        // Space for the wrapper header plus the real file object, which x_open lays out in that
        // order.
        vfs.szOsFile = static_cast<int>(sizeof(FaultyFile)) + g_real->szOsFile;
        vfs.mxPathname = g_real->mxPathname;
        vfs.zName = "nimbra-faulty";
        vfs.xOpen = x_open;
        vfs.xDelete = x_delete;
        vfs.xAccess = x_access;
        vfs.xFullPathname = x_full;
        vfs.xDlOpen = x_dlopen;
        vfs.xDlError = x_dlerror;
        vfs.xDlSym = x_dlsym;
        vfs.xDlClose = x_dlclose;
        vfs.xRandomness = x_random;
        vfs.xSleep = x_sleep;
        vfs.xCurrentTime = x_time;
        vfs.xGetLastError = x_last_error;
        vfs.xCurrentTimeInt64 = x_time64;
        // The second argument 1 makes this the default VFS, so the store uses it without naming
        // it.
        sqlite3_vfs_register(&vfs, 1);
    });
}

// Resets the counters, so writes_before counts from this call and refusals() reports only what has
// happened since.
void FaultyVfs::arm(const StorageFault& fault) {
    std::lock_guard lock(g_mutex);
    g_fault = fault;
    g_writes = 0;
    g_refusals = 0;
}

// A default StorageFault has code 0 and refuse_open false, so nothing fails.
void FaultyVfs::disarm() { arm(StorageFault{}); }

int FaultyVfs::refusals() { return g_refusals.load(); }

}  // namespace nimbra::testing
