// The printers page (page key "printers"): the installed print queues, the proposed
// printer, the test page, the saved favourite, and the printer captions of the window
// footer and of the counter.
//
// Keeps its choice (the combo box text) in PageContext::printer_choice, and says which
// printer the captions name after each listing with ChangeEvents::printer_refreshed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/ui/page.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace nimbra {

class PrintSpooler;

struct PrintersPageOptions {
    // The print service the page lists and prints on; default: the system's spooler.
    std::function<std::unique_ptr<PrintSpooler>()> spooler;
};

// refresh_printers where the page was never built: lists the printers and has the footer
// and counter captions name the configured printer (or the proposal). Returns the list.
std::vector<std::string> refresh_printer_captions(PageContext& ctx, PrintSpooler& spooler);

namespace printing {

class PrintersPage : public Page {
    Q_OBJECT
public:
    PrintersPage(PageContext& context, QWidget* parent, PrintersPageOptions options = {});

    void shown() override { refresh_printers(); }
    // Reloads the list and the captions; returns the printer names.
    std::vector<std::string> refresh_printers();
    void printer_selection_preview();
    void save_printer();
    void print_test();

    // The combo box text, trimmed.
    std::string choice() const;

    QComboBox* combo() const { return combo_; }
    QLabel* selected_label() const { return selected_; }
    QLabel* default_label() const { return default_; }
    QPushButton* refresh_button() const { return refresh_; }
    QPushButton* test_button() const { return test_; }
    QPushButton* save_button() const { return save_; }

private:
    QWidget* build_main_card();
    QWidget* build_tips_card();
    std::unique_ptr<PrintSpooler> spooler() const;
    // Sets the combo's choices, keeping its text (which may name a printer not listed).
    void set_choices(const std::vector<std::string>& names);

    PrintersPageOptions options_;
    QComboBox* combo_ = nullptr;
    QLabel* selected_ = nullptr;
    QLabel* default_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace printing
}  // namespace nimbra
