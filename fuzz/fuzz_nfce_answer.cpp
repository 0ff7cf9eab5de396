// The NFC-e integrator's answer body: never an exception, always one of the three outcomes
// with what the receipt and the sale need, and the stored text of the answer.
#include "app/payments/nfce.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    NfceResult result;
    try {
        result = read_nfce_answer(text);
    } catch (const std::exception& e) {
        fuzz::finding("read_nfce_answer threw", e.what());
    }
    if (result.status == "AUTORIZADA") {
        if (result.access_key.empty()) fuzz::finding("authorised without a key", text);
    } else if (result.status == "REJEITADA" || result.status == "ERRO") {
        if (result.message.empty()) fuzz::finding("refusal without a message", text);
    } else {
        fuzz::finding("unknown status", result.status);
    }
    const std::string stored = json_response_text(result.raw);
    if (!result.raw.is_null() && nlohmann::ordered_json::parse(stored, nullptr, false) != result.raw)
        fuzz::finding("stored answer does not read back", stored);
    return 0;
}
