/*
 * Factory functions for a page's list: a read-only table over any model that selects one whole row
 * and has the shared table style, plus the toolbar's search field and buttons, each 38 pixels high
 * and styled through theme.h.
 */
#include "app/ui/tables.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/ui/theme.h"

namespace nimbra {

QTableView* make_list_table(QWidget* parent, QAbstractItemModel* model, const std::vector<int>& widths,
                            int stretch_column) {
    auto* table = new QTableView(parent);
    table->setModel(model);
    apply_table_style(table);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false);
    // Each listed column gets a width the user can drag. Columns past the end of the list keep the
    // header's default width.
    for (int c = 0; c < static_cast<int>(widths.size()); ++c) {
        table->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
    }
    // Example: widths {80, 200, 120} with stretch 1 turns off last-section stretching and gives
    // column 1 the slack. A stretch column outside the widths list leaves no column stretching at
    // all.
    table->horizontalHeader()->setStretchLastSection(stretch_column < 0);
    if (stretch_column >= 0 && stretch_column < static_cast<int>(widths.size()))
        table->horizontalHeader()->setSectionResizeMode(stretch_column, QHeaderView::Stretch);
    return table;
}

QLineEdit* make_search_entry(QWidget* parent, const QString& placeholder) {
    auto* search = new QLineEdit(parent);
    search->setPlaceholderText(placeholder);
    style_entry(search, 38);
    return search;
}

QPushButton* make_tool_button(QWidget* parent, const QString& text, const char* fill, const char* hover,
                              const char* color) {
    auto* button = new QPushButton(text, parent);
    style_button(button, fill, hover, color, 10, 38);
    return button;
}

}  // namespace nimbra
