/*
 * Opens a separate, non-modal, read-only text window over its owner. Each call builds a fresh
 * dialog that frees itself when closed.
 */
#include "app/ui/text_window.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/ui/theme.h"

namespace nimbra {

QWidget* show_text_window(QWidget* owner, const QString& title, const QString& text) {
    // A dialog with a parent stays above it; without modality the main window stays usable.
    auto* window = new QDialog(owner, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    // The window deletes itself on close, so the returned pointer must not be used after the user
    // closes it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setWindowModality(Qt::NonModal);
    window->setWindowTitle(title);
    window->resize(TEXT_WINDOW_WIDTH, TEXT_WINDOW_HEIGHT);
    window->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(Palette::BG));

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(14, 14, 14, 14);
    auto* box = new QPlainTextEdit(window);
    box->setObjectName(QStringLiteral("textWindowBox"));
    box->setReadOnly(true);
    // Long lines scroll sideways rather than wrap, which keeps column-aligned text in its columns.
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFont(mono_font(11));
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                      "border-radius: 12px; padding: 8px; }")
                           .arg(TEXT_WINDOW_FILL, Palette::TEXT, Palette::BORDER));
    box->setPlainText(text);
    layout->addWidget(box);

    // raise puts the new window in front, including in front of text windows opened earlier.
    window->show();
    window->raise();
    return window;
}

}  // namespace nimbra
