// The charts of the reports page, drawn from the report figures with Qt Charts, in the
// dark screen look or the light print look of the PDF. Chart values are only drawn from
// the exact figures; every figure shown as text comes from the tables.
#pragma once

#include <QString>

#include <array>
#include <string>

#include "app/reports/report_figures.h"

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace nimbra::reports {

enum class ChartKind { Days, Payments, Hours, TopRevenue, TopQuantity, Units };
enum class ChartLook { Screen, Print };

struct ChartInfo {
    ChartKind kind;
    const char* key;    // the key of its table (report_tables)
    const char* title;  // card title
    const char* file;   // PNG file name offered
};
inline constexpr std::array<ChartInfo, 6> CHARTS{{
    {ChartKind::Days, "days", "Faturamento e vendas por dia", "faturamento-por-dia.png"},
    {ChartKind::Payments, "payments", "Faturamento por forma de pagamento", "formas-de-pagamento.png"},
    {ChartKind::Hours, "hours", "Vendas por hora do dia", "vendas-por-hora.png"},
    {ChartKind::TopRevenue, "top_revenue", "10 produtos de maior faturamento", "produtos-faturamento.png"},
    {ChartKind::TopQuantity, "top_quantity", "10 produtos de maior quantidade", "produtos-quantidade.png"},
    {ChartKind::Units, "units", "Itens por unidade e medidos", "unidade-e-medidos.png"},
}};

// A value axis that reads: from 0 to `top` (at least the largest value) in `ticks` steps of
// 1, 2, 2.5 or 5 times a power of ten; whole steps for counts.
struct AxisScale {
    double top = 1;
    int ticks = 2;  // labels, 0 included
    double step() const { return top / (ticks - 1); }
};
AxisScale round_scale(double largest, bool whole);

// A new chart (the caller owns it).
QChart* build_chart(ChartKind kind, const ReportFigures& figures, ChartLook look);

}  // namespace nimbra::reports
