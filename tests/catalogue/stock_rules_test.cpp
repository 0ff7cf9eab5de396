/*
 * Table-driven checks of how the stock helpers turn a tracking flag and a stock count into a
 * state, a stock text and a status text, and of the restock prompt and confirmation strings.
 */
#include "app/catalogue/stock_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbra::catalogue {
namespace {

TEST(StockStatus, FollowsTheThresholds) {
    struct Case {
        bool track;
        long long stock;
        StockState state;
        std::string stock_text, status;
    };
    // Untracked products are always Free with "—", whatever their stock. For tracked products, 0
    // is Empty, 1 to 5 and negative counts are Low, and 6 or more is Available.
    const std::vector<Case> cases = {
        {false, 0, StockState::Free, "—", "Livre"},       {false, 40, StockState::Free, "—", "Livre"},
        {true, 0, StockState::Empty, "0", "Sem estoque"},  {true, 1, StockState::Low, "1", "Baixo"},
        {true, 5, StockState::Low, "5", "Baixo"},          {true, -2, StockState::Low, "-2", "Baixo"},
        {true, 6, StockState::Available, "6", "Disponível"},
    };
    for (const auto& c : cases) {
        const StockStatus s = stock_status(c.track, c.stock);
        EXPECT_EQ(s.state, c.state) << c.track << " " << c.stock;
        EXPECT_EQ(s.stock_text, c.stock_text);
        EXPECT_EQ(s.status_text, c.status);
        // needs_attention holds for tracked stock of 5 or less, so it also covers 0 and negative
        // counts.
        EXPECT_EQ(needs_attention(c.track, c.stock), c.track && c.stock <= 5);
    }
}

TEST(RestockPrompt, ShowsStockOrLivre) {
    EXPECT_EQ(restock_prompt("Caneca", true, 3), "Caneca\n\nEstoque atual: 3\nQuantas unidades deseja adicionar?");
    // An untracked product shows "Livre" in place of a number, and the stock argument is not used.
    EXPECT_EQ(restock_prompt("Lona", false, 0), "Lona\n\nEstoque atual: Livre\nQuantas unidades deseja adicionar?");
    EXPECT_EQ(restock_done_message(13),
              "Saldo local: 13 unidade(s).\nA alteração está na fila para sincronizar com a nuvem.");
}

}  // namespace
}  // namespace nimbra::catalogue
