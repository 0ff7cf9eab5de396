// The light look of the documents the program writes on A4 (the reports' PDF, a quote's
// proposal): ink, soft text, rules, and fonts drawn without ligatures, so that the text
// copied or searched in the PDF is the text written.
#pragma once

#include <QColor>
#include <QFont>

namespace nimbra {

struct PrintLook {
    static QColor ink() { return QColor("#1b2230"); }
    static QColor soft() { return QColor("#56607a"); }
    static QColor rule() { return QColor("#d5dae3"); }
    static QColor band() { return QColor("#eef0f5"); }
};

QFont print_font(int points, bool bold = false);

}  // namespace nimbra
