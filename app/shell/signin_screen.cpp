// The sign-in screen and the actions of its buttons.
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/cloud/cloud_workers.h"
#include "app/shell/app.h"

namespace nimbra {

namespace {

// Both field captions on the card (e-mail and password) use this 9-point bold muted label, so a
// change here restyles both.
QLabel* field_caption(QWidget* parent, const QString& text) {
    return make_label(parent, text, ui_font(9, true), Palette::MUTED);
}

}  // namespace

void App::show_login() {
    // The auto-sync timer is stopped before the screen is replaced, so no synchronisation tick
    // runs while the sign-in screen is up.
    sync_job_.stop();
    clear_screen();

    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("loginRoot"));
    // The widget pointers kept on App here (root, email, password, keep, status, buttons) are the
    // ones login_action, signup_action and set_login_status read later.
    login_root_ = root;
    auto* columns = new QHBoxLayout(root);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // Left column: brand and pitch.
    auto* left = new QFrame(root);
    left->setObjectName(QStringLiteral("loginFeature"));
    style_frame(left, FEATURE, 0);
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(64, 56, 56, 40);
    ll->setSpacing(14);
    auto* brand = new QHBoxLayout;
    brand->setSpacing(12);
    if (!brand_image.isNull()) {
        auto* logo = new QLabel(left);
        logo->setPixmap(brand_image);
        logo->setFixedSize(46, 46);
        logo->setStyleSheet(QStringLiteral("background: transparent;"));
        brand->addWidget(logo);
    }
    brand->addWidget(make_label(left, QStringLiteral("NIMBRA  /  FISCAL"), ui_font(19, true), TEXT));
    brand->addStretch();
    ll->addLayout(brand);
    ll->addStretch(2);
    ll->addWidget(make_label(left, QStringLiteral("SUA CENTRAL DE OPERAÇÕES"), ui_font(11, true), CYAN));
    auto* headline =
        make_label(left, QStringLiteral("Controle suas vendas.\nNo seu ritmo."), ui_font(36, true), TEXT);
    headline->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ll->addWidget(headline);
    ll->addWidget(make_label(left,
                             QStringLiteral("Produtos e serviços, medidas de lona, estoque,\nPIX e impressão. "
                                            "Uma experiência nativa no Windows."),
                             ui_font(14), "#c6bfd8"));
    ll->addStretch(3);
    ll->addWidget(make_label(left, QStringLiteral("VORN SOFTWARE  •  NIMBRA FISCAL"), ui_font(9, true), MUTED), 0,
                  Qt::AlignLeft | Qt::AlignBottom);
    // Stretch factors 3 and 2 split the width three to two. With no margins or spacing, a 1000 px
    // window gives the brand column 600 px and the card column 400 px.
    columns->addWidget(left, 3);

    // Right column: the card, centred, 88 % of the column's width.
    auto* right = new QFrame(root);
    right->setObjectName(QStringLiteral("loginSide"));
    style_frame(right, BG, 0);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(6);
    auto* card = new QFrame(right);
    card->setObjectName(QStringLiteral("loginCard"));
    style_frame(card, CARD, 23, BORDER);
    // Stretches 6, 88 and 6 sum to 100, which is where the card's share of the column comes from.
    // The equal vertical stretches above and below centre it.
    row->addWidget(card, 88);
    row->addStretch(6);
    rl->addStretch(1);
    rl->addLayout(row);
    rl->addStretch(1);
    columns->addWidget(right, 2);

    auto* cl = new QVBoxLayout(card);
    cl->setContentsMargins(34, 34, 34, 30);
    cl->setSpacing(8);
    cl->addWidget(make_label(card, QStringLiteral("ACESSO AO WORKSPACE"), ui_font(10, true), PURPLE3));
    cl->addWidget(make_label(card, QStringLiteral("Entrar na sua conta"), ui_font(25, true), TEXT));
    cl->addWidget(make_label(card, QStringLiteral("Seus produtos e vendas sincronizados."), ui_font(11), MUTED));
    cl->addSpacing(14);

    cl->addWidget(field_caption(card, QStringLiteral("E-MAIL")));
    login_email = new QLineEdit(card);
    login_email->setObjectName(QStringLiteral("loginEmail"));
    style_entry(login_email, 44);
    login_email->setPlaceholderText(QStringLiteral("voce@suaempresa.com.br"));
    // The last e-mail saved in the configuration is filled in, so the focus choice at the end puts
    // a returning user straight into the password field.
    login_email->setText(QString::fromStdString(cfg_text("supabase_email")));
    cl->addWidget(login_email);
    cl->addSpacing(6);

    cl->addWidget(field_caption(card, QStringLiteral("SENHA")));
    login_password = new QLineEdit(card);
    login_password->setObjectName(QStringLiteral("loginPassword"));
    style_entry(login_password, 44);
    login_password->setEchoMode(QLineEdit::Password);
    // Appending keeps the sheet that style_entry already set; the extra rule only changes the
    // character drawn for each hidden one.
    login_password->setStyleSheet(login_password->styleSheet() +
                                  QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    login_password->setPlaceholderText(QStringLiteral("Sua senha"));
    // Enter in the password field takes the same path as the button.
    connect(login_password, &QLineEdit::returnPressed, this, [this] { login_action(); });
    cl->addWidget(login_password);
    cl->addSpacing(4);

    login_keep = new QCheckBox(QStringLiteral("Manter conectado"), card);
    login_keep->setObjectName(QStringLiteral("loginKeep"));
    login_keep->setFont(ui_font(10));
    login_keep->setStyleSheet(
        QStringLiteral("QCheckBox { color: %1; spacing: 8px; background: transparent; }"
                       "QCheckBox::indicator { width: 18px; height: 18px; border-radius: 5px; "
                       "border: 2px solid %2; background: %3; }"
                       "QCheckBox::indicator:hover { border-color: %4; }"
                       "QCheckBox::indicator:checked { background: %2; image: none; }"
                       "QCheckBox::indicator:checked:hover { background: %4; border-color: %4; }")
            .arg(MUTED, PURPLE, INPUT, PURPLE2));
    // Defaults to checked when the configuration holds no value for it.
    login_keep->setChecked(cfg_flag("supabase_keep_connected", true));
    cl->addWidget(login_keep);

    login_status = make_label(card, QString(), ui_font(10), WARNING);
    login_status->setObjectName(QStringLiteral("loginStatus"));
    login_status->setWordWrap(true);
    // Wrapping with a 340 px cap lets long messages grow downward instead of widening the card.
    login_status->setMaximumWidth(340);
    login_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cl->addWidget(login_status);
    cl->addSpacing(6);

    login_button = new QPushButton(QStringLiteral("Entrar  →"), card);
    login_button->setObjectName(QStringLiteral("loginButton"));
    login_button->setFont(ui_font(13, true));
    style_button(login_button, PURPLE, PURPLE2, "#ffffff", 12, 46);
    connect(login_button, &QPushButton::clicked, this, [this] { login_action(); });
    cl->addWidget(login_button);

    signup_button = new QPushButton(QStringLiteral("Criar uma conta"), card);
    signup_button->setObjectName(QStringLiteral("signupButton"));
    signup_button->setFont(ui_font(11));
    style_button(signup_button, CARD2, HOVER, TEXT, 12, 40);
    connect(signup_button, &QPushButton::clicked, this, [this] { signup_action(); });
    cl->addWidget(signup_button);

    setCentralWidget(root);
    // A child placed into a window that is already visible stays hidden until shown, so the new
    // root is shown explicitly.
    if (isVisible()) root->show();
    if (login_email->text().isEmpty())
        login_email->setFocus();
    else
        login_password->setFocus();
}

void App::set_login_status(const QString& text, const char* color) {
    // Returns without effect while login_status is null; otherwise it sets both the text and its
    // colour.
    if (!login_status) return;
    login_status->setText(text);
    set_label_color(login_status, color);
}

void App::login_action() {
    if (!login_email || !login_password) return;
    // The e-mail is trimmed but the password is taken exactly as typed, so leading or trailing
    // spaces count as part of it.
    const std::string email = login_email->text().trimmed().toStdString();
    const std::string password = login_password->text().toStdString();
    if (email.empty() || password.empty()) {
        set_login_status(QStringLiteral("Informe e-mail e senha."), WARNING);
        return;
    }
    // The empty token selects the password path. A missing checkbox counts as checked.
    begin_auth("login", email, password, "", login_keep ? login_keep->isChecked() : true);
}

void App::signup_action() {
    if (!login_email || !login_password) return;
    const std::string email = login_email->text().trimmed().toStdString();
    const QString password = login_password->text();
    // Characters, not UTF-16 units: an emoji is one character.
    if (email.empty() || password.toUcs4().size() < 6) {
        set_login_status(QStringLiteral("Informe um e-mail e uma senha com pelo menos 6 caracteres."), WARNING);
        return;
    }
    begin_auth("signup", email, password.toStdString(), "", login_keep ? login_keep->isChecked() : true);
}

void App::try_auto_login() {
    // Only a stored refresh token starts a restore, always with keep set. With no token, the
    // sign-in screen simply waits for input.
    const std::string token = cfg_text("supabase_refresh_token");
    if (!token.empty()) begin_auth("restore", "", "", token, true);
}

bool App::begin_auth(const std::string& mode, const std::string& email, const std::string& password,
                      const std::string& token, bool keep) {
    // 1. A second click while signing in is ignored.
    if (auth_busy_ || closed_ || workers_->auth_busy()) return false;
    // 2., 3. The busy text shows before the thread starts.
    auth_busy_ = true;
    // The mode string picks both this text and the worker call below. Any mode other than restore
    // or login is treated as signup.
    const QString busy = mode == "restore" ? QStringLiteral("Restaurando sua sessão…")
                         : mode == "login" ? QStringLiteral("Entrando…")
                                           : QStringLiteral("Criando sua conta…");
    set_login_status(busy, MUTED);
    // repaint() draws the label at once rather than on the next pass of the event loop, so the
    // busy text appears before the worker is started.
    if (login_status) login_status->repaint();
    // 4. Thread "nimbra-login".
    bool started = false;
    if (mode == "restore")
        started = workers_->start_refresh(token);
    else if (mode == "login")
        started = workers_->start_sign_in(email, password, keep);
    else
        started = workers_->start_sign_up(email, password, keep);
    // When no worker starts, the busy flag is cleared so the next click can retry. On success it
    // stays set until handle_auth_event clears it.
    if (!started) {
        auth_busy_ = false;
        set_login_status(QStringLiteral("Não foi possível iniciar o acesso. Tente novamente."), WARNING);
    }
    return started;
}

void App::logout_action() {
    // Both the stored and the in-memory token are cleared before saving, so neither the next
    // start's restore nor a later sync can pick the session up again. A failed save is only
    // logged, and the sign-in screen is still shown.
    cfg["supabase_refresh_token"] = "";
    runtime_refresh_token_.clear();
    try {
        save_config();
    } catch (...) {
        log_diagnostic("logout");
    }
    show_login();
}

}  // namespace nimbra
