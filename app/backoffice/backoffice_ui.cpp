/*
 * Small builders and selection helpers that the back-office pages share to make tables, filter
 * drop-downs, form fields and buttons in one style. Each table row carries an id under
 * TableModel::IdRole, and selected_row_id and select_row_id read that id back from column 0. This
 * lets a page find or restore a selection by id rather than by row position after the model is
 * reloaded.
 */
#include "app/backoffice/backoffice_ui.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/ui/tables.h"
#include "app/ui/theme.h"

namespace nimbra::backoffice {

TableRow table_row(std::int64_t id, std::vector<std::string> cells) {
    // The row's third field is an empty string, so these rows carry only their id and cells.
    return {id, std::move(cells), std::string()};
}

QTableView* make_table(QWidget* parent, TableModel* model) {
    std::vector<int> widths;
    // Widths are collected in the model's column order, so the n-th width goes to the n-th column.
    for (const auto& c : model->columns()) widths.push_back(c.width);
    return make_list_table(parent, model, widths);
}

std::optional<std::int64_t> selected_row_id(const QTableView* table) {
    // A null table, or a table with no selection model, gives no id instead of failing.
    if (!table || !table->selectionModel()) return std::nullopt;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    // When several rows are selected, only the first one's id is returned. An IdRole value that is
    // not a number reads as 0 through QVariant::toLongLong.
    return table->model()->data(rows.first(), TableModel::IdRole).toLongLong();
}

bool select_row_id(QTableView* table, std::int64_t id) {
    QAbstractItemModel* model = table->model();
    // Scans every row from the top and selects the first match, so duplicate ids select the
    // earliest row. Rows built with id 0 all match a search for 0.
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->data(model->index(r, 0), TableModel::IdRole).toLongLong() == id) {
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
    // These rules are appended after the ones apply_combo_style set, so they take precedence over
    // the shared combo style wherever the selectors are equally specific.
    combo->setStyleSheet(combo->styleSheet() +
                         QStringLiteral("QComboBox, QComboBox:!editable { background: #28374f; color: %1; border: none;"
                                        " border-radius: 10px; padding: 0 10px; }"
                                        "QComboBox::drop-down { background: %2; width: 24px; border: none;"
                                        " border-top-right-radius: 10px; border-bottom-right-radius: 10px; }")
                             .arg(Palette::TEXT, Palette::PURPLE));
    return combo;
}

QLineEdit* make_form_field(QWidget* parent, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(ui_font(11));
    edit->setFixedHeight(38);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                       "border-radius: 10px; padding: 0 12px; }")
                            .arg(Palette::INPUT, Palette::TEXT, Palette::BORDER));
    return edit;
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
