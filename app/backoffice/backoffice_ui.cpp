#include "app/backoffice/backoffice_ui.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include "app/core/theme.h"

namespace nimbra::backoffice {

std::filesystem::path path_from(const QString& name) { return std::filesystem::path(name.toStdU16String()); }

QString path_text(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

catalogue::TableRow table_row(std::int64_t id, std::vector<std::string> cells) {
    return {id, std::move(cells), std::string()};
}

QTableView* make_table(QWidget* parent, catalogue::CatalogueTableModel* model) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    apply_table_style(table);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false);
    const auto& columns = model->columns();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        table->setColumnWidth(c, columns[static_cast<std::size_t>(c)].width);
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
    }
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

std::optional<std::int64_t> selected_row_id(const QTableView* table) {
    if (!table || !table->selectionModel()) return std::nullopt;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return table->model()->data(rows.first(), catalogue::CatalogueTableModel::IdRole).toLongLong();
}

bool select_row_id(QTableView* table, std::int64_t id) {
    QAbstractItemModel* model = table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->data(model->index(r, 0), catalogue::CatalogueTableModel::IdRole).toLongLong() == id) {
            table->selectRow(r);
            return true;
        }
    }
    return false;
}

QComboBox* make_filter_combo(QWidget* parent, const QStringList& items, int width) {
    auto* combo = new QComboBox(parent);
    combo->addItems(items);
    apply_combo_style(combo);
    combo->setFont(ui_font(10));
    combo->setFixedSize(width, 37);
    combo->setStyleSheet(combo->styleSheet() +
                         QStringLiteral("QComboBox, QComboBox:!editable { background: #28374f; color: %1; border: none;"
                                        " border-radius: 10px; padding: 0 10px; }"
                                        "QComboBox::drop-down { background: %2; width: 24px; border: none;"
                                        " border-top-right-radius: 10px; border-bottom-right-radius: 10px; }")
                             .arg(Palette::TEXT, Palette::PURPLE));
    return combo;
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* fill, const char* hover, int height,
                         int width) {
    auto* button = new QPushButton(text, parent);
    button->setFont(ui_font(10, true));
    style_button(button, fill, hover, "#ffffff", 10, height);
    // At least the given width; wider where the installed font needs it, never clipped.
    if (width > 0) button->setMinimumWidth(width);
    return button;
}

}  // namespace nimbra::backoffice
