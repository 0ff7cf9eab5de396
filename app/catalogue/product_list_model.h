// A product list that reads the store a screen at a time and changes single rows.
//
// Rows come in (name, id) order from DB::product_listing, filtered in the store by the
// search key; the view asks for more as it scrolls (canFetchMore / fetchMore). After a
// sale, a synchronisation or an edit, apply_changed(ids) reads only those products and
// updates, moves, inserts or removes just their rows, so the list always equals what a
// full reload would show for the part already read.
#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue/catalogue_tables.h"
#include "app/core/table_rows.h"
#include "app/core/change_events.h"
#include "app/store/db.h"

namespace nimbra::catalogue {

class ProductListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { IdRole = kRowIdRole };
    // The cells of one product's row; its haystack is not used (the store filters).
    using RowBuilder = std::function<TableRow(const Row& product)>;

    // `text` is what the search key is looked for in (the products page adds the unit label).
    ProductListModel(DB& db, std::vector<ColumnSpec> columns, RowBuilder build, QObject* parent = nullptr,
                     std::size_t screen = 200, ListingText text = ListingText::CodeName);

    // A new search key (lower-cased and trimmed): the list starts again from its first screen.
    void set_search_key(std::string key);
    const std::string& search_key() const { return key_; }
    // The explicit full reload: the first screen of the current key, read again.
    void reload();
    // Reads these products again and changes only their rows; ids of deleted products
    // remove their rows. Ids not listed and not matching cost one indexed read.
    void apply_changed(const std::vector<std::int64_t>& ids);
    // A change event's rows: those rows alone, or a full reload when it names every row.
    void apply(const RowSet& rows);
    ListingText listing_text() const { return text_; }

    std::optional<std::int64_t> id_at(int row) const;
    std::vector<std::int64_t> ids() const;
    const std::vector<TableRow>& rows() const { return rows_; }
    // Every row read when the store has no more for this key.
    bool complete() const { return complete_; }
    // Reads on until the store has no more (for the figures of a whole filtered list and tests).
    void fetch_all();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Key {
        std::string name;
        std::int64_t id = 0;
    };
    bool matches(const Row& product) const;
    int position_for(const Key& key) const;  // first row not before `key`
    int index_of(std::int64_t id) const;
    bool within_read_part(const Key& key) const;

    DB& db_;
    std::vector<ColumnSpec> columns_;
    RowBuilder build_;
    std::size_t screen_;
    ListingText text_;
    std::string key_;
    std::vector<TableRow> rows_;
    std::vector<Key> keys_;               // (name, id) of each row, same order
    std::optional<ListingCursor> cursor_;  // the last product read from the store
    bool complete_ = false;
    bool busy_ = false;  // rows going in or out
};

}  // namespace nimbra::catalogue
