/*
 * Keeps a Qt table model over the product listing read from the store in screens of screen_ rows,
 * in (name, id) order. rows_ holds the built cells and keys_ the (name, id) of each row at the
 * same index; cursor_ is the last product read and tells the store where the next screen starts.
 * fetchMore appends one screen, while apply_changed removes, rebuilds or re-inserts single rows,
 * placing them with position_for so keys_ stays sorted. busy_ is raised during both, so a view
 * asking for more while rows move is turned away.
 */
#include "app/catalogue/product_list_model.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "app/core/text_case.h"

namespace nimbra::catalogue {
namespace {

// Runs its function on leaving scope, so busy_ drops again even when a store read or a row builder
// throws.
struct ScopeExit {
    std::function<void()> run;
    ~ScopeExit() { run(); }
};

}  // namespace

ProductListModel::ProductListModel(DB& db, std::vector<ColumnSpec> columns, RowBuilder build, QObject* parent,
                                   std::size_t screen, ListingText text)
    : QAbstractTableModel(parent), db_(db), columns_(std::move(columns)), build_(std::move(build)),
      screen_(std::max<std::size_t>(screen, 1)), text_(text) {}

void ProductListModel::set_search_key(std::string key) {
    key_ = std::move(key);
    reload();
}

void ProductListModel::reload() {
    beginResetModel();
    rows_.clear();
    keys_.clear();
    cursor_.reset();
    complete_ = false;
    endResetModel();
    // The model is emptied and reset first; only then is the first screen of the current key read.
    fetchMore(QModelIndex());
}

bool ProductListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !complete_ && !busy_;
}

void ProductListModel::fetchMore(const QModelIndex& parent) {
    // A view may ask while rows are going in or out (from the change signals): not then.
    if (!canFetchMore(parent)) return;
    busy_ = true;
    const ScopeExit done([this] { busy_ = false; });
    const Rows products = db_.product_listing(key_, cursor_, screen_, text_);
    // A short screen ends the list: with screen 200, a read of 150 rows sets complete_, while
    // exactly 200 leaves it open, so one more fetch may come back empty.
    complete_ = products.size() < screen_;
    if (products.empty()) return;
    // The next screen starts after this screen's last product.
    cursor_ = ListingCursor{products.back().text("name"), products.back().integer("id")};
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(products.size()) - 1);
    for (const Row& p : products) {
        rows_.push_back(build_(p));
        keys_.push_back({p.text("name"), p.integer("id")});
    }
    endInsertRows();
}

void ProductListModel::fetch_all() {
    while (canFetchMore(QModelIndex())) fetchMore(QModelIndex());
}

bool ProductListModel::matches(const Row& product) const {
    return key_.empty() || product_listing_text(product, text_).find(key_) != std::string::npos;
}

int ProductListModel::position_for(const Key& key) const {
    // lower_bound relies on keys_ being sorted by (name, id), which fetches in store order and the
    // insertions below keep.
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key, [](const Key& a, const Key& b) {
        return std::tie(a.name, a.id) < std::tie(b.name, b.id);
    });
    return static_cast<int>(it - keys_.begin());
}

int ProductListModel::index_of(std::int64_t id) const {
    // A linear scan, as keys_ is ordered by name, not by id.
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].id == id) return static_cast<int>(i);
    return -1;
}

bool ProductListModel::within_read_part(const Key& key) const {
    if (complete_) return true;
    // Example: with the cursor at ("Lona", 7), ("Banner", 3) sorts before it and is inserted now;
    // ("Placa", 2) sorts after and is left to a later fetchMore, which would otherwise bring it a
    // second time.
    return cursor_ && std::tie(key.name, key.id) <= std::tie(cursor_->name, cursor_->id);
}

void ProductListModel::apply_changed(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    busy_ = true;
    const ScopeExit done([this] { busy_ = false; });
    std::map<std::int64_t, Row> current;
    // One read for all ids; an id missing from the result is a deleted product and falls into the
    // removal branch.
    for (Row& p : db_.products_by_ids(ids)) current.emplace(p.integer("id"), std::move(p));
    for (std::int64_t id : ids) {
        const int at = index_of(id);
        const auto found = current.find(id);
        // A product that still exists but no longer matches the search key loses its row too.
        const bool keep = found != current.end() && matches(found->second);
        if (!keep) {
            if (at >= 0) {
                beginRemoveRows(QModelIndex(), at, at);
                rows_.erase(rows_.begin() + at);
                keys_.erase(keys_.begin() + at);
                endRemoveRows();
            }
            continue;
        }
        const Row& product = found->second;
        const Key key{product.text("name"), id};
        // Same id and same name keep the same place in the order, so only the cells are rebuilt.
        if (at >= 0 && keys_[static_cast<std::size_t>(at)].name == key.name) {
            rows_[static_cast<std::size_t>(at)] = build_(product);
            emit dataChanged(index(at, 0), index(at, columnCount() - 1));
            continue;
        }
        if (at >= 0) {  // renamed: leaves its place, enters at the new one below
            beginRemoveRows(QModelIndex(), at, at);
            rows_.erase(rows_.begin() + at);
            keys_.erase(keys_.begin() + at);
            endRemoveRows();
        }
        // A row past the part read so far comes with a later fetchMore.
        if (!within_read_part(key)) continue;
        const int to = position_for(key);
        beginInsertRows(QModelIndex(), to, to);
        rows_.insert(rows_.begin() + to, build_(product));
        keys_.insert(keys_.begin() + to, key);
        endInsertRows();
    }
}

void ProductListModel::apply(const RowSet& rows) {
    if (rows.every)
        reload();
    else
        apply_changed(rows.ids);
}

std::optional<std::int64_t> ProductListModel::id_at(int row) const {
    if (row < 0 || row >= static_cast<int>(keys_.size())) return std::nullopt;
    return keys_[static_cast<std::size_t>(row)].id;
}

std::vector<std::int64_t> ProductListModel::ids() const {
    std::vector<std::int64_t> out;
    out.reserve(keys_.size());
    for (const Key& k : keys_) out.push_back(k.id);
    return out;
}

int ProductListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProductListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ProductListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    return table_row_data(columns_, rows_[static_cast<std::size_t>(index.row())], index.column(), role);
}

QVariant ProductListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return table_heading(columns_, section, orientation, role);
}

}  // namespace nimbra::catalogue
