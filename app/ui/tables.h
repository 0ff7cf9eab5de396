// The common list setup of the pages: a table in the shared style (one row at a time, no
// sorting: the store's order stands, the columns' widths, one column taking what is
// left), and the search field and buttons of the toolbar above it.
#pragma once

#include <vector>

#include <QString>

class QAbstractItemModel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

namespace nimbra {

// `stretch_column` takes the width left over; -1: the last column does.
QTableView* make_list_table(QWidget* parent, QAbstractItemModel* model, const std::vector<int>& widths,
                            int stretch_column = -1);
// The toolbar's search field, 38 pixels high.
QLineEdit* make_search_entry(QWidget* parent, const QString& placeholder);
// A toolbar button, 38 pixels high.
QPushButton* make_tool_button(QWidget* parent, const QString& text, const char* fill, const char* hover,
                              const char* color);

}  // namespace nimbra
