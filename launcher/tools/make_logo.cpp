// Draws the brand logo: a rounded triangular mark shaded from violet to cyan, a paper
// receipt with a torn lower edge and a small bar chart in front of it, and the two-colour
// wordmark below. Usage: nimbra-make-logo <output.png>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

// A wrong argument count prints the usage and exits with 2; a failed save exits with 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    // Set before the application object exists, so the offscreen platform is used and no display
    // is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A GUI application object is needed for QFont and the font metrics below.
    QGuiApplication app(argc, argv);

    const int width = 1114;
    const int height = 805;
    QImage image(width, height, QImage::Format_ARGB32);
    // Pixels outside the drawn shapes stay fully transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Rounded triangle: corners joined by arcs of radius r.
    const QPointF top(557, 40), left(297, 500), right(817, 500);
    // Distance from each corner at which the straight edges end and the rounding begins.
    const qreal r = 46;
    // Returns the point at distance d from a toward b; a and b must differ, or len is zero.
    auto toward = [](QPointF a, QPointF b, qreal d) {
        const QPointF v = b - a;
        const qreal len = std::hypot(v.x(), v.y());
        return a + v * (d / len);
    };
    QPainterPath mark;
    // Each edge stops r short of a corner, and quadTo uses the corner itself as control point, so
    // each corner becomes a curve.
    mark.moveTo(toward(top, left, r));
    mark.quadTo(top, toward(top, right, r));
    mark.lineTo(toward(right, top, r));
    mark.quadTo(right, toward(right, left, r));
    mark.lineTo(toward(left, right, r));
    mark.quadTo(left, toward(left, top, r));
    mark.closeSubpath();
    // The gradient runs from 200 px left of the top corner to the right corner, giving a diagonal
    // shade.
    QLinearGradient shade(top.x() - 200, top.y(), right.x(), right.y());
    shade.setColorAt(0.0, QColor(0x7c, 0x3a, 0xed));
    shade.setColorAt(1.0, QColor(0x22, 0xd3, 0xee));
    p.fillPath(mark, shade);

    // Receipt with a torn lower edge.
    const qreal rx = 470, ry = 190, rw = 174, rh = 250;
    QPainterPath paper;
    // The receipt's upper corners are rounded with radius 12 the same way; its lower corners stay
    // square.
    paper.moveTo(rx, ry + 12);
    paper.quadTo(rx, ry, rx + 12, ry);
    paper.lineTo(rx + rw - 12, ry);
    paper.quadTo(rx + rw, ry, rx + rw, ry + 12);
    paper.lineTo(rx + rw, ry + rh);
    const int teeth = 7;
    // Fourteen points step from right to left, rw/14 apart (about 12.4 px); odd steps drop 14 px
    // below the bottom edge, even ones return to it, making seven teeth and ending at x = rx.
    for (int i = 1; i <= teeth * 2; ++i) {
        const qreal x = rx + rw - rw * i / (teeth * 2);
        paper.lineTo(x, ry + rh + ((i % 2) ? 14 : 0));
    }
    paper.closeSubpath();
    // The shadow, the same shape moved 6 px right and 8 px down, is painted first so the paper
    // covers all but its offset edge.
    p.fillPath(paper.translated(6, 8), QColor(20, 16, 60, 70));
    p.fillPath(paper, QColor(0xfb, 0xfb, 0xff));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc7, 0xc9, 0xd9));
    for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(rx + 24, ry + 28 + i * 22, rw - 48 - i * 26, 9), 4, 4);
    const qreal heights[] = {40, 64, 52, 88};
    // Four bars standing on the line ry + 220, 30 px apart, alternating violet on even and cyan on
    // odd indexes.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i % 2 ? QColor(0x22, 0xd3, 0xee) : QColor(0x7c, 0x3a, 0xed));
        p.drawRoundedRect(QRectF(rx + 30 + i * 30, ry + 220 - heights[i], 20, heights[i]), 4, 4);
    }

    // Wordmark: dark navy, then violet.
    QFont font("DejaVu Sans");
    font.setPixelSize(132);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    const QString first = "Nimbra ";
    const QString second = "Fiscal";
    const QFontMetricsF fm(font);
    // Both words are measured together so the wordmark is centred as one line: x0 = (1114 − total)
    // / 2.
    const qreal total = fm.horizontalAdvance(first) + fm.horizontalAdvance(second);
    const qreal x0 = (width - total) / 2;
    const qreal baseline = 700;
    p.setPen(QColor(0x1e, 0x1b, 0x4b));
    p.drawText(QPointF(x0, baseline), first);
    p.setPen(QColor(0x7c, 0x3a, 0xed));
    // The second word starts at the first word's advance, which includes its trailing space.
    p.drawText(QPointF(x0 + fm.horizontalAdvance(first), baseline), second);
    // Painting is ended before saving so all drawing is in the image.
    p.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
