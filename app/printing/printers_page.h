// The printers page (page key "printers"): the installed print queues, the proposed
// printer, the test page, the saved favourite, and the printer captions of the window
// footer and of the counter.
//
// Named widgets: "printer_var" (the printer combo box; its text is the current choice,
// read by the counter and the settings page), "printer_selected_lbl", "printer_default_lbl".
// Hook: refresh_printers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace nimbra {

class App;
class PrintSpooler;

struct PrintersPageOptions {
    // The print service the page lists and prints on; default: the system's spooler.
    std::function<std::unique_ptr<PrintSpooler>()> spooler;
};

// Builds the page into app._page("printers").
void page_printers(App& app);
void build_printers_page(App& app, PrintersPageOptions options);

// refresh_printers where the page was never built: lists the printers and rewrites the
// footer and counter captions that exist from the configured printer (or the proposal).
// Returns the list.
std::vector<std::string> refresh_printer_captions(App& app, PrintSpooler& spooler);

// The printer the page has chosen, trimmed; empty when the page is not built.
std::string printers_page_choice(App& app);

namespace printing {

class PrintersPage : public QWidget {
    Q_OBJECT
public:
    PrintersPage(App& app, QWidget* parent, PrintersPageOptions options);

    // Reloads the list and the captions; returns the printer names.
    std::vector<std::string> refresh_printers();
    void _printer_selection_preview();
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

    App& app_;
    PrintersPageOptions options_;
    QComboBox* combo_ = nullptr;
    QLabel* selected_ = nullptr;
    QLabel* default_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The printers page of the current main screen, or null when it has not been built.
PrintersPage* printers_page(App& app);

}  // namespace printing
}  // namespace nimbra
