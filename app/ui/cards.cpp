/*
 * Builds the framed cards of the main screen: a plain card, and a metric card with a title row, a
 * large value and a caption stacked inside the frame. The metric card returns its value and
 * caption labels so a page can refresh them later without searching the frame. add_metric_card
 * puts the frame into a row and keeps only the value label.
 */
#include "app/ui/cards.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>

#include "app/ui/theme.h"

namespace nimbra {

QFrame* make_card(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("card"));
    style_frame(card, Palette::CARD, 19, Palette::BORDER);
    return card;
}

MetricCard make_metric_card(QWidget* parent, const QString& title, const QString& value, const QString& caption,
                            const char* accent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("metricCard"));
    style_frame(card, Palette::CARD, 20, Palette::BORDER);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(make_label(card, title.toUpper(), ui_font(9, true), Palette::MUTED), 1);
    // With a null accent, the dot falls back to the purple shade and the value to the plain text
    // colour. One null argument therefore gives a neutral card.
    top->addWidget(make_label(card, QStringLiteral("●"), ui_font(9), accent ? accent : Palette::PURPLE3));
    layout->addLayout(top);
    auto* value_lbl = make_label(card, value, ui_font(24, true), accent ? accent : Palette::TEXT);
    layout->addWidget(value_lbl);
    auto* caption_lbl = make_label(card, caption, ui_font(9), "#887997");
    layout->addWidget(caption_lbl);
    return {card, value_lbl, caption_lbl};
}

QLabel* add_metric_card(QBoxLayout* row, QWidget* parent, const QString& title, const QString& value,
                        const QString& caption, const char* accent) {
    const MetricCard card = make_metric_card(parent, title, value, caption, accent);
    row->addWidget(card.card, 1);
    return card.value;
}

}  // namespace nimbra
