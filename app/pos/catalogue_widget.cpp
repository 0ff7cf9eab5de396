#include "app/pos/catalogue_widget.h"

#include "app/pos/catalogue.h"

namespace nimbra::pos {
namespace {

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignCenter;

}  // namespace

// ---------------------------------------------------------------- catalogue

void CatalogueListModel::set_products(const std::vector<SaleProduct>& products) {
    std::vector<CatalogueEntry> entries;
    entries.reserve(products.size());
    for (const SaleProduct& p : products) {
        const CatalogueRow row = catalogue_row(p);
        CatalogueEntry e;
        e.id = p.id;
        e.haystack = catalogue_haystack(p);
        e.cells = {qs(row.code), qs(row.name), qs(row.price), qs(row.sale_unit), qs(row.stock)};
        entries.push_back(std::move(e));
    }
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int CatalogueListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int CatalogueListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CatalogueListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= size() || index.column() >= ColumnCount) return {};
    const CatalogueEntry& e = entry(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return e.cells[static_cast<std::size_t>(index.column())];
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(alignment(index.column()));
        case IdRole:
            return QVariant::fromValue<qlonglong>(e.id);
        default:
            return {};
    }
}

QVariant CatalogueListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(heading(section));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignment(section));
    return {};
}

const char* CatalogueListModel::heading(int column) {
    static const char* const headings[] = {"CÓDIGO", "DESCRIÇÃO", "PREÇO", "UNIDADE", "ESTOQUE"};
    return column >= 0 && column < ColumnCount ? headings[column] : "";
}

int CatalogueListModel::width(int column) {
    static const int widths[] = {110, 340, 130, 0, 0};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

Qt::Alignment CatalogueListModel::alignment(int column) { return column == Name ? kLeft : kCentre; }

void CatalogueFilterProxy::set_filter_text(std::string_view typed) {
    std::string needle = catalogue_needle(typed);
    if (needle == needle_) return;
    needle_ = std::move(needle);
    invalidateRowsFilter();
}

std::optional<std::int64_t> CatalogueFilterProxy::id_at(int proxy_row) const {
    const QModelIndex idx = index(proxy_row, 0);
    if (!idx.isValid()) return std::nullopt;
    return data(idx, CatalogueListModel::IdRole).toLongLong();
}

bool CatalogueFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (needle_.empty() || source_parent.isValid()) return !source_parent.isValid();
    const auto* model = static_cast<const CatalogueListModel*>(sourceModel());
    if (!model || source_row >= model->size()) return false;
    return catalogue_matches(model->entry(source_row).haystack, needle_);
}

// ---------------------------------------------------------------- cart

void CartTableModel::set_cart(const Cart& cart) {
    beginResetModel();
    rows_ = cart_rows(cart);
    endResetModel();
}

int CartTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CartTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CartTableModel::data(const QModelIndex& index, int role) const {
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
            default:
                return qs(row.total);
        }
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignment(index.column()));
    return {};
}

QVariant CartTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(heading(section));
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignment(section));
    return {};
}

const char* CartTableModel::heading(int column) {
    static const char* const headings[] = {"PRODUTO / MEDIDAS", "QTD / MEDIDA", "UNITÁRIO", "TOTAL R$"};
    return column >= 0 && column < ColumnCount ? headings[column] : "";
}

int CartTableModel::width(int column) {
    static const int widths[] = {265, 120, 120, 130};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

Qt::Alignment CartTableModel::alignment(int column) {
    if (column == Name) return kLeft;
    if (column == Qty) return kCentre;
    return kRight;
}

}  // namespace nimbra::pos
