// The settings file as found on disk: load_config never throws, and what it loads saves and
// loads again to the same map.
#include <fstream>

#include "app/core/config.h"
#include "app/core/file_io.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TokenProtector protector(fuzz::work_folder() / "keys");
    const auto file = fuzz::work_folder() / "config.json";
    write_file(file, fuzz::as_text(data, size));
    nlohmann::ordered_json loaded;
    try {
        loaded = load_config(file, protector);
    } catch (const std::exception& e) {
        fuzz::finding("load_config threw", e.what());
    }
    if (!loaded.is_object()) fuzz::finding("load_config gave no object");
    const auto copy = fuzz::work_folder() / "saved.json";
    try {
        save_config(copy, loaded, protector);
    } catch (const ConfigSaveError&) {
        return 0;  // a value the file format cannot hold is refused with a message
    }
    if (load_config(copy, protector) != loaded) fuzz::finding("saved configuration reads back differently");
    return 0;
}
