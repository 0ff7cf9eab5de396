// Cards of the main screen: the plain rounded card and the metric card (title, big value,
// caption) that the overview, stock, products, history and cash pages line up.
#pragma once

#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QWidget;

namespace nimbra {

QFrame* make_card(QWidget* parent);

struct MetricCard {
    QFrame* card;
    QLabel* value;
    QLabel* caption;
};
MetricCard make_metric_card(QWidget* parent, const QString& title, const QString& value = QStringLiteral("—"),
                            const QString& caption = QString(), const char* accent = nullptr);
// A metric card added to a row of cards with equal stretch; returns its value label.
QLabel* add_metric_card(QBoxLayout* row, QWidget* parent, const QString& title, const QString& value,
                        const QString& caption, const char* accent);

}  // namespace nimbra
