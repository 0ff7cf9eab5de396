// Carried in place of the application by builds that do not produce it (the launcher-only
// cross build): it passes the launcher's probes and tells that the application is absent.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--probe-runtime") == 0 || std::strcmp(argv[1], "--probe-components") == 0))
        return 0;
    std::fputs("Nimbra Fiscal: este pacote não inclui o aplicativo.\n", stderr);
    return 1;
}
