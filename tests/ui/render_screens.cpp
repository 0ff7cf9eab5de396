// Renders the sign-in screen and the main screen to PNG files, offscreen:
//   nimbra-render-screens <folder> [logo.png]
// writes <folder>/signin.png and <folder>/main.png from a throw-away data folder.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QLineEdit>
#include <QPixmap>
#include <QString>

#include "app/shell/app.h"
#include "tests/ui/ui_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <pasta> [logo.png]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    nimbra::test::ensure_ui_application();
    nimbra::test::TempDataDir dir;

    auto options = nimbra::test::app_options(dir, nullptr, {}, false);
    options.logo_path = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::path();
    nimbra::App app(std::move(options));
    app.show();
    nimbra::test::pump(300);

    app.login_email->setText(QStringLiteral("caixa@grafica-exemplo.com.br"));
    nimbra::test::pump(100);
    const bool signin_ok = app.grab().save(QString::fromStdString((out / "signin.png").string()));

    app.current_user_email = "caixa@grafica-exemplo.com.br";
    app.show_main();
    // Past the first synchronisation request, which finds no session here.
    nimbra::test::pump(400);
    app.set_sync_state(QStringLiteral("● conectado • auto"), nimbra::App::SUCCESS);
    nimbra::test::pump(100);
    const bool main_ok = app.grab().save(QString::fromStdString((out / "main.png").string()));

    app.on_close();
    if (!signin_ok || !main_ok) {
        std::fprintf(stderr, "falha ao gravar as imagens em %s\n", out.string().c_str());
        return 1;
    }
    std::printf("%s\n%s\n", (out / "signin.png").string().c_str(), (out / "main.png").string().c_str());
    return 0;
}
