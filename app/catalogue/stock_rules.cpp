/*
 * Maps a product's stock control flag and count to the stock and status column texts, and builds
 * the restock dialog's prompt and confirmation texts.
 */
#include "app/catalogue/stock_rules.h"

namespace nimbra::catalogue {

StockStatus stock_status(bool track_stock, long long stock) {
    if (!track_stock) return {StockState::Free, "—", "Livre"};
    const std::string n = std::to_string(stock);
    if (stock == 0) return {StockState::Empty, n, "Sem estoque"};
    // Zero is tested first, so Low covers 1 to 5 and also any negative count; a stock of 3 gives
    // Low with the text "3".
    if (stock <= 5) return {StockState::Low, n, "Baixo"};
    return {StockState::Available, n, "Disponível"};
}

std::string restock_prompt(std::string_view name, bool track_stock, long long stock) {
    return std::string(name) + "\n\nEstoque atual: " + (track_stock ? std::to_string(stock) : std::string("Livre")) +
           "\nQuantas unidades deseja adicionar?";
}

std::string restock_done_message(long long new_stock) {
    return "Saldo local: " + std::to_string(new_stock) +
           " unidade(s).\nA alteração está na fila para sincronizar com a nuvem.";
}

}  // namespace nimbra::catalogue
