// The cash register without widgets: what the cash page shows, read from the store at
// each refresh, and the texts of its prompts and messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/money.h"
#include "app/store/db.h"

namespace nimbra::backoffice {

inline constexpr const char* CASH_TITLE = "Caixa";
inline constexpr const char* CASH_ALREADY_OPEN = "Já existe caixa aberto.";
inline constexpr const char* CASH_OPEN_TITLE = "Abrir caixa";
inline constexpr const char* CASH_OPEN_PROMPT = "Quanto há em dinheiro físico no caixa agora? (R$)";
inline constexpr const char* CASH_OPEN_FIRST = "Abra o caixa primeiro.";
inline constexpr const char* CASH_VALUE_PROMPT = "Valor em R$:";
inline constexpr const char* CASH_REASON_PROMPT = "Motivo da movimentação:";
inline constexpr const char* CASH_NOT_OPEN = "Não há caixa aberto.";
inline constexpr const char* CASH_CLOSE_TITLE = "Fechar caixa";
inline constexpr const char* CASH_CHECK_TITLE = "Conferência";

struct CashView {
    std::optional<std::int64_t> open_session;
    std::string status = "Fechado";     // "Situação do caixa": "Aberto #3" or "Fechado"
    std::string expected = "R$ 0,00";   // "Saldo esperado"
    std::string cash_sales = "0";       // "Vendas em dinheiro"
    // DATA, TIPO, VALOR, DETALHES: the open session's movements newest first, its opening,
    // then one row per closed session among the 30 newest.
    std::vector<std::vector<std::string>> rows;
    // Today's cash sales that no register counted (sold with none open); empty when none.
    std::string outside_line;
};

CashView load_cash_view(DB& db);
// "Hoje: 2 venda(s) em dinheiro fora do caixa • R$ 84,60 (fora do saldo esperado)"; empty for none.
std::string cash_outside_line(const CashOutsideSessions& day);

// "entrada" -> "Entrada", "saida" -> "Saida" (first letter upper-cased, the rest lower).
std::string cash_kind_label(std::string_view kind);
// "Reforço" for "entrada", "Sangria" for "saida".
std::string cash_movement_title(std::string_view kind);

std::string cash_close_prompt(const Decimal& expected);
std::string cash_close_question(const Decimal& expected, const Decimal& counted);
std::string cash_closed_message(const Decimal& difference);

// Blind count (setting `blind_cash_count`, read by blind_cash_count_enabled in
// app/core/config.h): the count is asked before anything expected is shown; then the
// expected amount, the difference and the session's movements.
inline constexpr const char* CASH_BLIND_PROMPT = "Conte o dinheiro físico do caixa e digite o valor contado (R$):";
std::string cash_blind_close_question(const CashSummary& summary, const Decimal& counted);

}  // namespace nimbra::backoffice
