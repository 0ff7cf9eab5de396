// A quote drawn as the customer's proposal on A4, in the reports' print look: saved as a
// PDF ("Proposta em PDF") or sent to a printer ("Imprimir proposta").
#pragma once

#include <QString>

#include "app/backoffice/quotes.h"

class QPagedPaintDevice;

namespace nimbra::backoffice {

// Draws the document on `device` (A4, a new page when the lines go past the page's end).
// False with the reason in `error` when the device cannot be drawn on.
bool paint_quote_document(QPagedPaintDevice& device, const QuoteDocument& doc, QString* error);
// The same as a PDF file at `path`.
bool save_quote_pdf(const QString& path, const QuoteDocument& doc, QString* error);

}  // namespace nimbra::backoffice
