// Renders the sign-in screen and the main screen to PNG files, offscreen:
//   nimbra-render-screens <folder> [logo.png]
// writes <folder>/signin.png, <folder>/main.png, and <folder>/reports.png and
// <folder>/reports-full.png (the reports page over 30 days of sample sales, as the window
// shows it and its whole length), and at the window a 1366x768 screen leaves (1366x700)
// <folder>/counter-1366x768.png (the counter with a cart) and <folder>/products-1366x768.png
// (the products page with its form filled in), from a throw-away data folder.
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <string>

#include <QDate>
#include <QLineEdit>
#include <QScrollArea>
#include <QPixmap>
#include <QString>

#include "app/shell/app.h"
#include "app/reports/reports_page.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "tests/ui/ui_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <pasta> [logo.png]\n", argv[0]);
        return 2;
    }
    // The folder is created if needed, and nothing in it is cleared, so earlier images with the
    // same names are overwritten.
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    // The Qt application has to exist before any widget, so this runs before TempDataDir and App
    // are built.
    nimbra::test::ensure_ui_application();
    // The app's data lives in this temporary folder, so the sample sales and products added below
    // never reach a real data folder.
    nimbra::test::TempDataDir dir;

    auto options = nimbra::test::app_options(dir, nullptr, {}, false);
    // With no second argument the logo path stays empty.
    options.logo_path = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path();
    nimbra::App app(std::move(options));
    app.show();
    nimbra::test::pump(300);

    app.login_email->setText(QStringLiteral("caixa@grafica-exemplo.com.br"));
    nimbra::test::pump(100);
    // Each save result is kept and only checked at the end, so one failed image does not stop the
    // later screens from being rendered.
    const bool signin_ok = app.grab().save(QString::fromStdString((out / "signin.png").string()));

    // The main screen is opened directly, with the user's e-mail set by hand, without going
    // through a real sign-in.
    app.current_user_email = "caixa@grafica-exemplo.com.br";
    app.show_main();
    // Past the first synchronisation request, which finds no session here.
    nimbra::test::pump(400);
    // The badge is set after the pause, so the picture shows the connected state whatever the
    // first synchronisation reported.
    app.set_sync_state(QStringLiteral("● conectado • auto"), nimbra::App::SUCCESS);
    nimbra::test::pump(100);
    const bool main_ok = app.grab().save(QString::fromStdString((out / "main.png").string()));

    // Thirty days of sample sales up to today.
    {
        static const char* payments[] = {"PIX", "PIX", "Dinheiro", "Crédito", "Débito"};
        static const char* names[][2] = {{"Banner lona 440g", "sqm"}, {"Cartão de visita (100 un)", "unit"},
                                         {"Adesivo vinil", "meter"}, {"Panfleto A5 (500 un)", "unit"},
                                         {"Impressão A4 colorida", "unit"}, {"Caneca personalizada", "unit"},
                                         {"Lona fosca", "sqm"}, {"Plotagem A1", "unit"}};
        static const char* prices[] = {"45.00", "89.90", "18.50", "120.00", "1.50", "39.90", "52.00", "24.00"};
        static const char* quantities[] = {"1.5", "2", "3.25", "1", "40", "2", "2.4", "1"};
        auto& c = app.db->connection();
        // All inserts belong to one transaction and are committed together by tx.commit() below.
        nimbra::sql::Transaction tx(c);
        // A fixed seed makes the sample the same on every run.
        unsigned seed = 11;
        // Each call advances the seed and returns bits 16 to 30 of it, a value from 0 to 32767.
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
        const QDate today = QDate::currentDate();
        for (int day = 29; day >= 0; --day) {
            // Each day gets 3 to 11 sales, plus 6 on days where day % 7 == 1 (days 29, 22, 15, 8
            // and 1), so those days show as peaks: for example next() % 9 == 4 on day 8 gives 3 +
            // 4 + 6 = 13 sales.
            const int count = 3 + static_cast<int>(next() % 9) + (day % 7 == 1 ? 6 : 0);
            for (int n = 0; n < count; ++n) {
                // The timestamp is the ISO date plus a time between 08:00 and 18:59, for example a
                // date followed by T14:07:00.
                const std::string when = today.addDays(-day).toString(Qt::ISODate).toStdString() + "T" +
                                         QString::asprintf("%02u:%02u:00", 8 + next() % 11, next() % 60).toStdString();
                // One index picks from names, prices and quantities at once, so the three tables
                // must stay parallel and hold eight entries each.
                const unsigned k = next() % 8;
                const nimbra::Decimal qty = nimbra::Decimal::parse(quantities[k]);
                // The total is the quantity times the unit price, for example k = 0 gives 1.5 ×
                // 45.00 = 67.50.
                const nimbra::Decimal total = nimbra::dec(qty * nimbra::Decimal::parse(prices[k]));
                // The same total is bound as both subtotal and total (?2 used twice), with a fixed
                // zero discount.
                c.prepare("INSERT INTO sales (created_at, subtotal, discount, total, payment) VALUES (?1, ?2, '0.00', ?2, ?3)")
                    .bind_all(when, total.to_string(), std::string(payments[next() % 5]))
                    .run();
                // last_insert_rowid() refers to the sale inserted just above, so this item must be
                // inserted right after its sale.
                c.prepare("INSERT INTO sale_items (sale_id, name, qty, unit_price, total, unit_type) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                    .bind_all(c.last_insert_rowid(), std::string(names[k][0]), qty.to_string(), std::string(prices[k]),
                              total.to_string(), std::string(names[k][1]))
                    .run();
            }
        }
        tx.commit();
    }
    app.show_page("reports");
    nimbra::test::pump(200);
    // If no ReportsPage is found, reports_ok stays false, both report images are skipped, and the
    // run exits with 1.
    auto* reports = app.findChild<nimbra::reports::ReportsPage*>();
    bool reports_ok = reports != nullptr;
    if (reports) {
        reports->choose(nimbra::reports::PeriodKind::Last30Days);
        nimbra::test::pump(200);
        reports_ok = app.grab().save(QString::fromStdString((out / "reports.png").string()));
        // The page body is grabbed on its own to get its whole length, beyond what the window
        // shows.
        auto* body = reports->findChild<QWidget*>(QStringLiteral("reportsBody"));
        reports_ok = reports_ok && body && body->grab().save(QString::fromStdString((out / "reports-full.png").string()));
    }

    // A laptop's screen: the counter with a cart and the product form being filled in.
    bool laptop_ok = true;
    {
        nimbra::DB& db = *app.db;
        // Code, name and unit price, indexed in step with quantities below, seven entries each.
        const char* products[][3] = {{"LONA-440", "Banner lona 440g", "45.00"},    {"CV-100", "Cartão de visita (100 un)", "89.90"},
                                     {"A4-COR", "Impressão A4 colorida", "1.50"},   {"CAN-01", "Caneca personalizada", "39.90"},
                                     {"PAN-A5", "Panfleto A5 (500 un)", "120.00"},   {"ADV-01", "Adesivo vinil", "18.50"},
                                     {"PLT-A1", "Plotagem A1", "24.00"}};
        const char* quantities[] = {"1", "2", "40", "3", "1", "2", "1"};
        // The cart is emptied first, so it holds exactly these seven rows.
        app.cart.clear();
        for (std::size_t i = 0; i < std::size(products); ++i) {
            // The id returned for the new product is reused as the cart item's id.
            const std::int64_t id = db.add_product(products[i][0], products[i][1], nimbra::Decimal::parse(products[i][2]));
            nimbra::CartItem item;
            item.id = id;
            item.code = products[i][0];
            item.name = products[i][1];
            item.qty = nimbra::Decimal::parse(quantities[i]);
            item.price = nimbra::Decimal::parse(products[i][2]);
            app.cart.push_back(item);
        }
        // Leaves any maximised or full-screen state so the window can take the 1366x700 size.
        app.showNormal();
        app.resize(1366, 700);
        // The main screen is shown again at the new size, with the same 400 ms pause as the first
        // time before the badge is set.
        app.show_main();
        nimbra::test::pump(400);
        app.set_sync_state(QStringLiteral("● conectado • auto"), nimbra::App::SUCCESS);
        app.show_page("pdv");
        nimbra::test::pump(200);
        laptop_ok = app.grab().save(QString::fromStdString((out / "counter-1366x768.png").string()));
        app.show_page("products");
        nimbra::test::pump(200);
        // Each field is filled only if a line edit with that object name exists; a missing one is
        // skipped silently and the image is still saved.
        if (auto* name = app.findChild<QLineEdit*>(QStringLiteral("product_name"))) name->setText(QStringLiteral("Lona fosca 280g"));
        if (auto* code = app.findChild<QLineEdit*>(QStringLiteral("product_code"))) code->setText(QStringLiteral("LONA-280"));
        // The price is typed with a comma as the decimal separator, as a user would type it.
        if (auto* price = app.findChild<QLineEdit*>(QStringLiteral("product_price"))) price->setText(QStringLiteral("32,50"));
        nimbra::test::pump(100);
        laptop_ok = laptop_ok && app.grab().save(QString::fromStdString((out / "products-1366x768.png").string()));
    }

    // The app is closed before the results are checked, whether or not the images were saved.
    app.on_close();
    // The exit codes are 2 for missing arguments, 1 if any image failed, and 0 otherwise.
    if (!signin_ok || !main_ok || !reports_ok || !laptop_ok) {
        std::fprintf(stderr, "falha ao gravar as imagens em %s\n", out.string().c_str());
        return 1;
    }
    // This list must match the files written above; only paths of a fully successful run are
    // printed.
    for (const char* name : {"signin.png", "main.png", "reports.png", "reports-full.png", "counter-1366x768.png",
                             "products-1366x768.png"})
        std::printf("%s\n", (out / name).string().c_str());
    return 0;
}
