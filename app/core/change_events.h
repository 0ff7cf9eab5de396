// Typed change events: what changed, said once by whoever changed it, heard by every page
// that shows it. A page connects to the signals that concern it with itself as the
// receiver, so its handlers end with it. Logic may emit them too: Qt Core only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

namespace nimbra {

// The rows of one table a change touched; `every` when the change cannot name them
// (an import, a synchronisation run that merged the table).
struct RowSet {
    std::vector<std::int64_t> ids;
    bool every = false;

    static RowSet all() { return {{}, true}; }
    static RowSet of(std::vector<std::int64_t> ids) { return {std::move(ids), false}; }
    bool empty() const { return !every && ids.empty(); }
    bool contains(std::int64_t id) const { return every || std::find(ids.begin(), ids.end(), id) != ids.end(); }
};

// What a synchronisation run merged into the local store.
struct SyncMerged {
    RowSet products;
    bool sales = false;
    bool orders = false;  // production orders, their payments or their history
};

class ChangeEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Products added, edited, removed, restocked or imported.
    void products_changed(const nimbra::RowSet& products);
    // A sale was stored; `products` are those whose stock it moved.
    void sale_finished(std::int64_t sale_id, const nimbra::RowSet& products);
    // A stored sale was cancelled or had lines returned: its figures changed (the stock and
    // the cash, when moved, are said by products_changed and cash_session_changed).
    void sale_changed(std::int64_t sale_id);
    // The cash session was opened, moved or closed.
    void cash_session_changed();
    // A production order was created, paid, moved, delivered or cancelled here (the sale of a
    // delivery and any cash moved are said by sale_finished and cash_session_changed).
    void orders_changed(std::int64_t order_id);
    // A quote was saved, or its status changed (cancelled).
    void quote_saved(std::int64_t quote_id);
    // A quote was loaded into the sale in progress (cart and discount replaced).
    void quote_loaded(std::int64_t quote_id);
    // The sale in progress (cart or discount) changed.
    void sale_in_progress_changed();
    // A synchronisation run merged rows from the cloud.
    void sync_merged(const nimbra::SyncMerged& merged);
    // The printers were listed again; `selected` is the printer the captions now name.
    void printer_refreshed(const QString& selected);
    // The counter asks for a PIX charge of the sale in progress ("◇ PIX QR").
    void pix_charge_requested();
};

}  // namespace nimbra

Q_DECLARE_METATYPE(nimbra::RowSet)
Q_DECLARE_METATYPE(nimbra::SyncMerged)
