/*
 * Applies the sales figure rule to rows read from the store, and builds SQL fragments that apply
 * the same rule inside queries. The row functions read columns with find, so a listing that lacks
 * a column still works. Payment parts come packed in one payment_parts column, built by
 * payment_parts_column_sql and unpacked by listed_parts, which skips records it cannot read.
 * amount_cents_sql and SALE_FIGURE_TOTAL_SQL work in whole cents, so SQL sums agree with the
 * Decimal figures of the rows.
 */
#include "app/store/sale_figures.h"

#include <algorithm>

namespace nimbra {

bool sale_counts_in_figures(const Row& sale) {
    const Value* cancelled = sale.find("cancelled_at");
    // An empty-text cancelled_at also counts as not cancelled.
    return cancelled == nullptr || cancelled->is_null() || cancelled->text().empty();
}

Decimal sale_figure_total(const Row& sale) {
    if (!sale_counts_in_figures(sale)) return dec(0);
    // An unreadable cell counts as 0 rather than stopping a whole listing.
    auto read = [&](std::string_view column) {
        const Value* v = sale.find(column);
        try {
            return v ? v->amount() : dec(0);
        } catch (const DecimalError&) {
            return dec(0);
        }
    };
    // For example, total "100.00" and refunded "30.00" give 70.00; a refund larger than the total
    // gives 0.00.
    const Decimal net = dec(read("total") - read("refunded_amount"));
    return net.is_negative() ? dec(0) : net;
}

std::string amount_cents_sql(std::string_view expression) {
    // The expression is pasted into the result many times by text nesting.
    const std::string text = "trim(CAST(COALESCE(" + std::string(expression) + ", '') AS TEXT))";
    const std::string digits = "ltrim(" + text + ", '+-')";
    const std::string dot = "instr(" + digits + ", '.')";
    const std::string whole = "CASE WHEN " + dot + " = 0 THEN " + digits + " ELSE substr(" + digits + ", 1, " + dot +
                              " - 1) END";
    const std::string places = "(CASE WHEN " + dot + " = 0 THEN '' ELSE substr(" + digits + ", " + dot + " + 1) END || '000')";
    // For example, "12.345": sign 1, whole "12", places "345000", so 1200 + 34 + 1 (third digit 5
    // ≥ 5) = 1235 cents. "-1.5" gives -(100 + 50 + 0) = -150, and blank text gives whole '' cast
    // to 0 plus '000', so 0.
    return "((CASE WHEN substr(" + text + ", 1, 1) = '-' THEN -1 ELSE 1 END) * (CAST(" + whole +
           " AS INTEGER) * 100 + CAST(substr(" + places + ", 1, 2) AS INTEGER) + (CAST(substr(" + places +
           ", 3, 1) AS INTEGER) >= 5)))";
}

const std::string SALE_FIGURE_TOTAL_SQL =
    "max(0, " + amount_cents_sql("s.total") + " - " + amount_cents_sql("s.refunded_amount") + ")";

bool sale_has_refund(const Row& sale) {
    const Value* v = sale.find("refunded_amount");
    if (v == nullptr || v->is_null()) return false;
    const std::string text = v->text();
    // The text is compared as written: only empty, "0" and "0.00" read as no refund.
    return !(text.empty() || text == "0" || text == "0.00");
}

std::string shown_sale_total(const Row& sale) {
    const Value* total = sale.find("total");
    Decimal amount;
    try {
        amount = total ? total->amount() : dec(0);
    } catch (const DecimalError&) {
        amount = dec(0);
    }
    // A cancelled sale, or one without a refund, shows its plain total; otherwise the net figure
    // with the return mark.
    if (!sale_counts_in_figures(sale) || !sale_has_refund(sale)) return money(amount);
    return money(sale_figure_total(sale)) + RETURN_MARK;
}

bool cash_outside_register(const Row& sale) {
    const Value* v = sale.find("cash_outside_session");
    // Only a cell whose text is exactly "1" counts, which an integer 1 also gives.
    return v != nullptr && !v->is_null() && v->text() == "1";
}

std::string shown_payment(const Row& sale) {
    const Value* payment = sale.find("payment");
    const std::string text = payment ? payment->text() : std::string();
    return cash_outside_register(sale) ? text + " • sem caixa" : text;
}

// Units and records separated by the ASCII unit and record separators, which no method holds.
std::string payment_parts_column_sql(std::string_view sales_name) {
    // Parts are read in position order, and each record is method, amount, prepaid, refunded and
    // handed, in that order, as listed_parts expects.
    return "(SELECT group_concat(method || char(31) || amount || char(31) || prepaid || char(31) || refunded || char(31) || "
           "handed, char(30)) FROM (SELECT method, amount, prepaid, refunded, handed FROM sale_payments x WHERE x.sale_id = " +
           std::string(sales_name) + ".id ORDER BY position)) AS payment_parts";
}

std::string payment_parts_text(const Row& sale) {
    std::vector<PaymentPart> parts = listed_payment_parts(sale);
    if (parts.empty()) {
        const Value* total = sale.find("total");
        // Without parts, the payment and the total are shown as their stored text.
        return sale.text("payment") + " " + (total ? total->text() : std::string());
    }
    std::string text;
    // Each amount goes through dec; the parts are joined with " + ".
    for (const PaymentPart& p : parts) text += (text.empty() ? "" : " + ") + p.method + " " + dec(p.amount).to_string();
    return text;
}

namespace {

struct ListedPart {
    std::string method;
    Decimal amount;
    bool prepaid = false;
    Decimal refunded;
    Decimal handed;
};

std::vector<ListedPart> listed_parts(const Row& sale) {
    std::vector<ListedPart> out;
    const Value* listed = sale.find("payment_parts");
    if (!listed || listed->is_null()) return out;
    const std::string text = listed->text();
    for (std::size_t at = 0; at < text.size();) {
        // Records end at 0x1E; for the last record find returns npos, and min clamps it to the
        // text's end.
        const std::size_t end = std::min(text.find('\x1e', at), text.size());
        const std::string record = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        // The loop runs while f <= size, so a trailing empty field is still kept: "a\x1f" gives
        // "a" and "".
        for (std::size_t f = 0; f <= record.size();) {
            const std::size_t stop = std::min(record.find('\x1f', f), record.size());
            fields.push_back(record.substr(f, stop - f));
            f = stop + 1;
        }
        // A record without exactly five fields, or with an amount Decimal cannot read, is skipped.
        if (fields.size() != 5) continue;
        const auto amount = Decimal::try_parse(fields[1]);
        const auto refunded = Decimal::try_parse(fields[3]);
        const auto handed = Decimal::try_parse(fields[4]);
        if (!amount || !refunded || !handed) continue;
        out.push_back(ListedPart{fields[0], dec(*amount), fields[2] == "1", dec(*refunded), dec(*handed)});
    }
    return out;
}

}  // namespace

std::vector<PaymentPart> listed_payment_parts(const Row& sale) {
    std::vector<PaymentPart> out;
    // Deposit parts get " (sinal)" added to their method name.
    for (const ListedPart& p : listed_parts(sale)) out.push_back(PaymentPart{p.prepaid ? p.method + " (sinal)" : p.method, p.amount});
    return out;
}

Decimal sale_figure_for_method(const Row& sale, std::string_view method) {
    const std::vector<ListedPart> parts = listed_parts(sale);
    // Without parts, the whole figure total belongs to the sale's payment method and to no other.
    if (parts.empty()) return sale.text("payment") == method ? sale_figure_total(sale) : dec(0);
    if (!sale_counts_in_figures(sale)) return dec(0);
    Decimal kept;
    for (const ListedPart& p : parts)
        if (p.method == method) kept += std::max(p.amount - p.refunded, Decimal{});
    return dec(kept);
}

nlohmann::ordered_json payment_parts_json(const Row& sale) {
    const std::vector<ListedPart> parts = listed_parts(sale);
    if (parts.empty()) return nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ListedPart& p : parts) {
        // Amounts are parsed into JSON numbers from Decimal text; the refund is not included.
        out.push_back({{"method", p.method},
                       {"amount", nlohmann::ordered_json::parse(p.amount.to_string())},
                       {"handed", nlohmann::ordered_json::parse(p.handed.to_string())},
                       {"prepaid", p.prepaid}});
    }
    return out;
}

bool sale_paid_with(const Row& sale, std::string_view method) {
    if (sale.text("payment") == method) return true;
    for (const PaymentPart& p : listed_payment_parts(sale))
        if (p.method == method || p.method == std::string(method) + " (sinal)") return true;
    return false;
}

}  // namespace nimbra
