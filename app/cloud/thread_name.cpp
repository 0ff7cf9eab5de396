/*
 * Names the calling thread. On Windows it uses SetThreadDescription, found at run time in
 * kernel32. Elsewhere it uses pthread_setname_np.
 */
#include "app/cloud/thread_name.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace nimbra {

void set_current_thread_name(std::string_view name) {
#ifdef _WIN32
    // SetThreadDescription exists from Windows 10 1607 on; looked up so older systems still start.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // Without kernel32 or the export, the thread simply stays unnamed.
    if (!kernel) return;
    const auto set_description =
        reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    if (!set_description) return;
    const std::wstring wide(name.begin(), name.end());
    set_description(GetCurrentThread(), wide.c_str());
#else
    // Linux refuses names over 15 bytes plus the terminator, so the name is cut first.
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

}  // namespace nimbra
