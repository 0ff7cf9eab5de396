// Stock status texts, the restock prompt and its messages, shared by the stock page,
// the products page's "Re-stock" button and the dashboard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::catalogue {

enum class StockState { Free, Empty, Low, Available };

struct StockStatus {
    StockState state;
    std::string stock_text;   // "ESTOQUE" column
    std::string status_text;  // "SITUAÇÃO" column
};

StockStatus stock_status(bool track_stock, long long stock);
// Controlled stock of 5 or less, zero and negative included: the "Atenção" figures.
inline bool needs_attention(bool track_stock, long long stock) { return track_stock && stock <= 5; }

inline constexpr std::string_view kRestockTitle = "Repor estoque";
inline constexpr std::string_view kRestockNote = "Reposição Nimbra Fiscal";
inline constexpr long long kRestockMinimum = 1;

// "{name}\n\nEstoque atual: {stock}\nQuantas unidades deseja adicionar?"; "Livre" when not controlled.
std::string restock_prompt(std::string_view name, bool track_stock, long long stock);
// "Saldo local: {n} unidade(s).\nA alteração está na fila para sincronizar com a nuvem."
std::string restock_done_message(long long new_stock);

}  // namespace nimbra::catalogue
