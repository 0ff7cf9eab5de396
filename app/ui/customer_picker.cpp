/*
 * Lists customers for picking and runs a modal picker over that list. Each keystroke in the search
 * field reloads the model with up to kShown matches, selects the first row and writes a count or a
 * reason in the status label. An event filter on both the field and the table turns Enter into a
 * choice, and arrow and page keys in the field into selection moves. So the user never has to
 * leave the field. pick shows the dialog and returns the chosen row only when the dialog was
 * accepted.
 */
#include "app/ui/customer_picker.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/core/fiscal_ids.h"
#include "app/store/db.h"
#include "app/ui/tables.h"
#include "app/ui/theme.h"

namespace nimbra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

const char* const kHeadings[] = {"Nome", "CPF/CNPJ", "Telefone", "E-mail"};

}  // namespace

// Wrapping the replacement in a model reset makes attached views drop their old indexes before
// rows_ changes.
void CustomerListModel::load(DB& db, const QString& key, std::size_t limit) {
    beginResetModel();
    rows_ = db.customers_matching(key.toStdString(), limit);
    endResetModel();
}

// Out-of-range rows, including -1 from an empty selection, give null rather than touching rows_.
const Row* CustomerListModel::customer_at(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int CustomerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Four columns, matching the four entries of kHeadings and the four cases in data().
int CustomerListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant CustomerListModel::data(const QModelIndex& index, int role) const {
    const Row* c = customer_at(index.row());
    if (!c || role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case 0: return qt(c->text("name"));
        // The stored document is punctuated for display only; searches still go through the raw
        // key.
        case 1: return qt(fiscal::format_document(c->text("document")));
        case 2: return qt(c->text("phone"));
        case 3: return qt(c->text("email"));
        default: return {};
    }
}

// Anything but the four horizontal display headings falls back to the default empty variant.
QVariant CustomerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3) return {};
    return QString::fromUtf8(kHeadings[section]);
}

CustomerPicker::CustomerPicker(DB& db, QWidget* parent, const QString& initial_key) : QDialog(parent), db_(db) {
    setObjectName(QStringLiteral("customerPicker"));
    setWindowTitle(QStringLiteral("Escolher cliente"));
    setModal(true);
    resize(720, 460);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(Palette::BG));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);
    v->addWidget(make_label(this, QStringLiteral("Escolher cliente"), ui_font(15, true), Palette::TEXT));
    search_ = make_search_entry(this, QStringLiteral("Nome, CPF/CNPJ ou telefone  •  ↑↓ escolhe  •  Enter confirma"));
    search_->setObjectName(QStringLiteral("customer_picker_search"));
    // The text is set before textChanged is connected, so the initial key causes no extra search;
    // the explicit search() below covers it.
    search_->setText(initial_key);
    // Both the field and the table are filtered, so Enter picks from either without a button
    // having focus.
    search_->installEventFilter(this);
    v->addWidget(search_);
    model_ = new CustomerListModel(this);
    list_ = make_list_table(this, model_, {240, 170, 140, 160}, 0);
    list_->setObjectName(QStringLiteral("customer_picker_list"));
    list_->installEventFilter(this);
    v->addWidget(list_, 1);
    status_ = make_label(this, QString(), ui_font(9), Palette::MUTED);
    status_->setObjectName(QStringLiteral("customer_picker_status"));
    v->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = make_tool_button(this, QStringLiteral("Voltar (Esc)"), Palette::CARD2, Palette::HOVER,
                                           Palette::TEXT);
    QPushButton* ok = make_tool_button(this, QStringLiteral("Escolher (Enter)"), Palette::PURPLE, Palette::PURPLE2,
                                       Palette::TEXT);
    // With auto-default off, no button claims Enter as the dialog default, and Enter reaches the
    // event filter instead.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    v->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] { choose_current(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { search(); });
    connect(list_, &QTableView::doubleClicked, this, [this] { choose_current(); });
    // Fills the list for the initial key before the dialog is shown.
    search();
    search_->setFocus(Qt::OtherFocusReason);
}

// The picker lives on the stack, and the chosen row is copied out before it is destroyed.
std::optional<Row> CustomerPicker::pick(DB& db, QWidget* parent, const QString& initial_key) {
    CustomerPicker picker(db, parent, initial_key);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.chosen();
}

void CustomerPicker::search() {
    // When the query throws, the previous rows stay in the model and only the status line reports
    // the failure.
    try {
        model_->load(db_, search_->text(), kShown);
    } catch (const std::exception& e) {
        status_->setText(QStringLiteral("Não foi possível buscar os clientes: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    const int n = model_->rowCount();
    // The first match is preselected so Enter alone picks the top result.
    if (n > 0) list_->selectRow(0);
    if (n == 0) {
        // No matches can mean an empty customer table or a key that finds nothing; a second count
        // query tells the two apart.
        status_->setText(db_.customer_count() == 0
                             ? QStringLiteral("Nenhum cliente cadastrado. Cadastre em Clientes.")
                             : QStringLiteral("Nenhum cliente encontrado."));
    } else if (static_cast<std::size_t>(n) >= kShown) {
        status_->setText(QStringLiteral("Mostrando os primeiros %1. Digite mais para filtrar.").arg(n));
    } else {
        status_->setText(n == 1 ? QStringLiteral("1 cliente") : QStringLiteral("%1 clientes").arg(n));
    }
}

// Steps from the selected row, or from -1 when none is selected, clamped into the list. No
// selection plus a step of 1 gives row 0; row 3 minus 10 gives row 0; row 195 plus 10 in 200 rows
// gives row 199.
void CustomerPicker::move_selection(int step) {
    const int n = model_->rowCount();
    if (n == 0) return;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    const int current = rows.isEmpty() ? -1 : rows.front().row();
    list_->selectRow(std::clamp(current + step, 0, n - 1));
}

bool CustomerPicker::choose_current() {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    // With no selection, row 0 is tried, so Enter still picks the first customer.
    const Row* customer = model_->customer_at(rows.isEmpty() ? 0 : rows.front().row());
    if (!customer) return false;
    chosen_ = *customer;
    accept();
    return true;
}

// Enter is consumed on both widgets. Arrow and page keys are handled only for the search field,
// because the table already moves its own selection with them.
bool CustomerPicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            choose_current();
            return true;
        }
        if (watched == search_ && (key == Qt::Key_Down || key == Qt::Key_Up)) {
            move_selection(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
        if (watched == search_ && (key == Qt::Key_PageDown || key == Qt::Key_PageUp)) {
            move_selection(key == Qt::Key_PageDown ? 10 : -10);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace nimbra
