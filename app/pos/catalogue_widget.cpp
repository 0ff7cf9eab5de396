/*
 * Qt item models for the counter's catalogue list and cart table. CatalogueListModel configures
 * the shared ProductListModel with five columns taken from its static heading, width and alignment
 * tables. It also supplies a row builder that converts each store row through
 * sale_product_from_row and catalogue_row, keyed by product id. CartTableModel keeps a snapshot of
 * cart_rows, which set_cart replaces inside a model reset, and serves display text and alignment
 * per column. In both classes the Column enums index the static arrays, so the enum order and the
 * array order must stay the same.
 */
#include "app/pos/catalogue_widget.h"

#include "app/pos/catalogue.h"

namespace nimbra::pos {
namespace {

// Passing the byte count makes the whole UTF-8 text convert, independent of any terminator.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignCenter;

}  // namespace

// ---------------------------------------------------------------- catalogue

namespace {

std::vector<ColumnSpec> counter_columns() {
    std::vector<ColumnSpec> columns;
    // One column spec per Column value, built from the class's own static tables.
    for (int c = 0; c < CatalogueListModel::ColumnCount; ++c)
        columns.push_back({QString(), QString::fromUtf8(CatalogueListModel::heading(c)), CatalogueListModel::width(c),
                           CatalogueListModel::alignment(c)});
    return columns;
}

TableRow counter_row(const Row& product) {
    const SaleProduct p = sale_product_from_row(product);
    CatalogueRow row = catalogue_row(p);
    // The product id keys the row, and the texts follow the Column order: code, name, price, sale
    // unit, stock.
    return {p.id, {std::move(row.code), std::move(row.name), std::move(row.price), std::move(row.sale_unit),
                   std::move(row.stock)}, {}};
}

}  // namespace

CatalogueListModel::CatalogueListModel(DB& db, QObject* parent)
    : catalogue::ProductListModel(db, counter_columns(), counter_row, parent) {}

void CatalogueListModel::set_filter_text(std::string_view typed) {
    std::string needle = catalogue_needle(typed);
    // Comparing first keeps the store from being queried again when the needle is unchanged, e.g.
    // typing "cane " after "cane".
    if (needle != search_key()) set_search_key(std::move(needle));
}

const char* CatalogueListModel::heading(int column) {
    // Must stay in Column order; any index outside the range gets an empty heading.
    static const char* const headings[] = {"CÓDIGO", "DESCRIÇÃO", "PREÇO", "UNIDADE", "ESTOQUE"};
    return column >= 0 && column < ColumnCount ? headings[column] : "";
}

int CatalogueListModel::width(int column) {
    // The two zero entries belong to SaleUnit and Stock, the columns that displayed() reports as
    // not shown.
    static const int widths[] = {110, 340, 130, 0, 0};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

// Only the name column is left-aligned; every other column is centred.
Qt::Alignment CatalogueListModel::alignment(int column) { return column == Name ? kLeft : kCentre; }

// ---------------------------------------------------------------- cart

void CartTableModel::set_cart(const Cart& cart) {
    // The reset brackets the swap of rows_, so attached views never read the vector half replaced.
    beginResetModel();
    rows_ = cart_rows(cart);
    endResetModel();
}

int CartTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent index has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CartTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CartTableModel::data(const QModelIndex& index, int role) const {
    // Bounds are checked before indexing rows_, using the current snapshot size.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return {};
    const CartRowView& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case Name:
                return qs(row.name);
            case Qty:
                return qs(row.qty);
            case Unit:
                return qs(row.unit);
            // The default branch serves the Total column.
            default:
                return qs(row.total);
        }
    }
    // Alignment is given per column, for every cell.
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignment(index.column()));
    return {};
}

QVariant CartTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers inside the column range have text.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(heading(section));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignment(section));
    return {};
}

const char* CartTableModel::heading(int column) {
    // Must stay in Column order: Name, Qty, Unit, Total.
    static const char* const headings[] = {"PRODUTO / MEDIDAS", "QTD / MEDIDA", "UNITÁRIO", "TOTAL R$"};
    return column >= 0 && column < ColumnCount ? headings[column] : "";
}

int CartTableModel::width(int column) {
    static const int widths[] = {265, 120, 120, 130};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

Qt::Alignment CartTableModel::alignment(int column) {
    // The name is left-aligned, the quantity centred, and the money columns right-aligned.
    if (column == Name) return kLeft;
    if (column == Qty) return kCentre;
    return kRight;
}

}  // namespace nimbra::pos
