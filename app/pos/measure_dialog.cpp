/*
 * Builds the modal measurement window for a product sold by length or area and keeps its result
 * line, detail line and add button in step with every keystroke. The constructor builds either the
 * square-metre fields (unit list, width, height) or a single length field, from the layout's kind,
 * and leaves the other pointers null. input() reads whichever fields exist, recalculate() passes
 * them with the product's price to calculate_measurement, and confirm() runs it again before
 * storing the quantity and note and accepting. ask() runs the dialog modally and returns
 * result_value() only when it was accepted.
 */
#include "app/pos/measure_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme.h"

namespace nimbra::pos {
namespace {

// Passing the byte length with fromUtf8 keeps UTF-8 text such as "m²" or "peça(s)" intact.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const char* const kCardFill = "#171020";
const char* const kResultFill = "#211437";
const char* const kResultBorder = "#4b2b70";
const char* const kDetailColour = "#c8b8dd";
const char* const kAddHover = "#826ee2";

QLineEdit* measure_entry(QWidget* parent, const char* initial, const char* name) {
    auto* entry = new QLineEdit(QString::fromUtf8(initial), parent);
    entry->setObjectName(QString::fromUtf8(name));
    style_entry(entry, 40);
    return entry;
}

// A caption over its field.
QVBoxLayout* captioned(QWidget* parent, const char* caption, QWidget* field) {
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    box->addWidget(make_label(parent, QString::fromUtf8(caption), ui_font(9, true), Palette::MUTED));
    box->addWidget(field);
    return box;
}

}  // namespace

MeasurementDialog::MeasurementDialog(const SaleProduct& product, QWidget* parent)
    : QDialog(parent), product_(product), layout_(measurement_dialog_layout(product)) {
    setWindowTitle(qs(layout_.window_title));
    setModal(true);
    // At least the designed size, and as tall as the fonts in use need: a window held to a
    // fixed height squeezed the result line until the bottom of its glyphs (the commas of
    // "3,5 m • R$ 122,50") was cut off.
    setMinimumSize(layout_.width, layout_.height);
    setObjectName(QStringLiteral("measurementDialog"));
    setStyleSheet(QStringLiteral("QDialog#measurementDialog { background: %1; }").arg(Palette::BG));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    // SetMinimumSize makes the layout's minimum the window's minimum, so the dialog cannot be made
    // smaller than its contents need.
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("measureCard"));
    style_frame(card, kCardFill, 18, Palette::BORDER);
    outer->addWidget(card);

    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(22, 18, 22, 18);
    v->setSpacing(8);
    v->addWidget(make_label(card, qs(layout_.heading), ui_font(10, true), Palette::PURPLE3));
    auto* name = make_label(card, qs(product.name), ui_font(20, true), Palette::TEXT);
    name->setWordWrap(true);
    v->addWidget(name);
    v->addWidget(make_label(card, qs(layout_.price_line), ui_font(10), Palette::MUTED));

    // Only the square-metre kind gets the unit list, width and height; the linear kind leaves
    // unit_, width_ and height_ null, and input() and the connections below check for that.
    if (layout_.kind == MeasureKind::SquareMetres) {
        auto* unit_row = new QHBoxLayout;
        unit_row->addWidget(make_label(card, QStringLiteral("Medidas informadas em"), ui_font(10), Palette::MUTED));
        unit_ = new QComboBox(card);
        unit_->setObjectName(QStringLiteral("measure_unit"));
        unit_->addItems({QString::fromUtf8(MEASURE_UNIT_METRES), QString::fromUtf8(MEASURE_UNIT_CENTIMETRES)});
        // Index 0 is metres, so input() reports centimetres as false until the operator switches.
        unit_->setCurrentIndex(0);
        apply_combo_style(unit_);
        unit_row->addWidget(unit_, 1);
        v->addLayout(unit_row);

        auto* sizes = new QHBoxLayout;
        sizes->setSpacing(12);
        width_ = measure_entry(card, MEASURE_DEFAULT_SIZE, "measure_width");
        height_ = measure_entry(card, MEASURE_DEFAULT_SIZE, "measure_height");
        sizes->addLayout(captioned(card, "LARGURA", width_), 1);
        sizes->addLayout(captioned(card, "ALTURA", height_), 1);
        v->addLayout(sizes);
    } else {
        length_ = measure_entry(card, MEASURE_DEFAULT_SIZE, "measure_length");
        v->addLayout(captioned(card, "COMPRIMENTO EM METROS", length_));
    }
    pieces_ = measure_entry(card, MEASURE_DEFAULT_PIECES, "measure_pieces");
    v->addLayout(captioned(card, "QUANTIDADE DE PEÇAS", pieces_));

    auto* result_box = new QFrame(card);
    result_box->setObjectName(QStringLiteral("measureResult"));
    style_frame(result_box, kResultFill, 14, kResultBorder);
    auto* rv = new QVBoxLayout(result_box);
    rv->setContentsMargins(16, 10, 16, 10);
    rv->setSpacing(2);
    result_line_ = make_label(result_box, QString(), ui_font(22, true), "white");
    detail_line_ = make_label(result_box, QString(), ui_font(10), kDetailColour);
    rv->addWidget(result_line_);
    rv->addWidget(detail_line_);
    v->addWidget(result_box);

    v->addStretch(1);
    add_ = new QPushButton(QStringLiteral("ADICIONAR À VENDA"), card);
    style_button(add_, Palette::PURPLE, kAddHover, Palette::TEXT, 12, 44);
    // The rule is appended to the stylesheet that style_button set, so the disabled look (shown
    // while the result is invalid) adds to the normal colours instead of replacing them.
    add_->setStyleSheet(add_->styleSheet() +
                        QStringLiteral("QPushButton:disabled { background: %1; }").arg(Palette::CARD2));
    add_->setFont(ui_font(11, true));
    // Enter in any field (or on the unit list) adds the item, as the button does.
    add_->setAutoDefault(false);
    add_->setDefault(true);
    v->addWidget(add_);
    cancel_ = new QPushButton(QStringLiteral("Cancelar"), card);
    style_button(cancel_, "transparent", "transparent", Palette::MUTED, 10, 30);
    cancel_->setAutoDefault(false);
    v->addWidget(cancel_);

    // The list holds null pointers for the fields this kind lacks, and the check skips them; every
    // edit recalculates, so the add button always matches the current text.
    for (QLineEdit* e : {width_, height_, length_, pieces_})
        if (e) connect(e, &QLineEdit::textChanged, this, [this] { recalculate(); });
    // Switching units also recalculates, because the same digits give a different size: 150 in
    // centimetres is 1.5 m.
    if (unit_) connect(unit_, &QComboBox::currentIndexChanged, this, [this] { recalculate(); });
    connect(add_, &QPushButton::clicked, this, &MeasurementDialog::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // Each label's minimum height is fixed from its font's size hint, so the lines keep their full
    // height whatever text they later receive.
    for (QLabel* line : {result_line_, detail_line_}) line->setMinimumHeight(line->sizeHint().height());
    // The dialog opens with the default texts ("1,00" and "1") already computed, so the lines are
    // filled and the add button is enabled.
    recalculate();
    // The larger of the two is taken in each dimension: the contents' minimum or the designed
    // size, such as 500 x 520 for square metres.
    resize(minimumSizeHint().expandedTo(QSize(layout_.width, layout_.height)));
    // Width takes the focus for square metres and length for linear metres; selectAll lets typing
    // replace the default "1,00".
    if (QLineEdit* first = width_ ? width_ : length_) {
        first->setFocus(Qt::OtherFocusReason);
        first->selectAll();
    }
}

MeasurementInput MeasurementDialog::input() const {
    MeasurementInput in;
    in.kind = layout_.kind;
    // Centimetres is true only when the list exists and shows that entry; for linear metres it is
    // always false.
    in.centimetres = unit_ && unit_->currentText() == QString::fromUtf8(MEASURE_UNIT_CENTIMETRES);
    if (width_) in.width = width_->text().toStdString();
    if (height_) in.height = height_->text().toStdString();
    if (length_) in.length = length_->text().toStdString();
    // pieces_ is built for both kinds, so it needs no null check.
    in.pieces = pieces_->text().toStdString();
    return in;
}

MeasurementResult MeasurementDialog::recalculate() {
    const MeasurementResult r = calculate_measurement(input(), product_.price);
    result_line_->setText(qs(r.result_line));
    set_label_color(result_line_, r.valid ? QStringLiteral("white") : QString(Palette::WARNING));
    detail_line_->setText(qs(r.detail_line));
    add_->setEnabled(r.valid);
    return r;
}

void MeasurementDialog::confirm() {
    const MeasurementResult r = recalculate();
    // The result is recomputed instead of relying on the button's state, so a direct call sees the
    // fields as they are now; an invalid or zero quantity leaves the dialog open.
    if (!r.valid || r.quantity <= Decimal(0)) return;
    result_ = MeasuredQuantity{r.quantity, r.note};
    accept();
}

std::optional<MeasuredQuantity> MeasurementDialog::ask(const SaleProduct& product, QWidget* parent) {
    MeasurementDialog dialog(product, parent);
    // result_ is set only by confirm(), just before accept(), so a cancelled or closed dialog
    // returns nothing.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.result_value();
}

}  // namespace nimbra::pos
