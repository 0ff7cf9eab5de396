// The Qt dialogs offscreen, answered by a timer once they are open: the integer prompt that
// starts empty, the secret prompt that hides what is typed, the list choice by row, the
// question with named buttons, the form of quantities, where the file dialogs start, and
// Qt's own texts in Portuguese.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "app/shell/nimbra_application.h"
#include "app/ui/dialogs.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

class QtDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_ui_application(); }

    // Runs `act` on the dialog once it is open; gives up after 10 s so nothing hangs.
    template <class D = QInputDialog>
    void when_open(std::type_identity_t<std::function<void(D*)>> act) {
        auto* timer = new QTimer;
        timer->setInterval(5);
        auto waited = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act, waited] {
            *waited += 5;
            if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                act(d);
            } else if (*waited > 10000) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }

    QtDialogs dialogs_;
};

TEST_F(QtDialogsTest, AnIntegerPromptWithoutAnInitialValueStartsEmpty) {
    struct Case {
        const char* typed;
        std::optional<int> answer;
    };
    // Enter on the empty field answers nothing; letters never get in; the range holds.
    for (const Case& c : {Case{"", std::nullopt}, Case{"12", 12}, Case{"1a2", 12}, Case{"0", std::nullopt}}) {
        SCOPED_TRACE(c.typed);
        QString shown = QStringLiteral("?");
        when_open([&](QInputDialog* d) {
            auto* edit = d->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            shown = edit->text();
            for (const QChar ch : QString::fromUtf8(c.typed)) QTest::keyClick(edit, ch.toLatin1());
            d->accept();
        });
        EXPECT_EQ(dialogs_.ask_integer("Repor estoque", "Quantas unidades?", std::nullopt, 1, 1000), c.answer);
        EXPECT_EQ(shown, "");
    }
}

TEST_F(QtDialogsTest, TheSecretIsHiddenAndTheChoiceIsTheChosenRow) {
    when_open([](QInputDialog* d) {
        EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
        d->setTextValue(QStringLiteral("4321"));
        d->accept();
    });
    EXPECT_EQ(dialogs_.ask_secret("PIN do gerente", "Digite o PIN:"), QStringLiteral("4321"));

    // Two items that read alike: the second row is the answer, not the first with its text.
    when_open([](QInputDialog* d) {
        auto* combo = d->findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(1);
        d->accept();
    });
    EXPECT_EQ(dialogs_.choose_item("Devolução", "Escolha o item:", {"Caneca", "Caneca", "Banner"}), 1);

    when_open([](QInputDialog* d) { d->reject(); });
    EXPECT_EQ(dialogs_.choose_item("Devolução", "Escolha o item:", {"Caneca"}), std::nullopt);
    EXPECT_EQ(dialogs_.choose_item("Devolução", "Escolha o item:", {}), std::nullopt);
}

TEST_F(QtDialogsTest, NamedButtonsAnswerWithTheirIndex) {
    const QStringList buttons = {"Abrir caixa", "Vender sem caixa", "Cancelar"};
    for (int pressed = 0; pressed < 3; ++pressed) {
        QStringList seen;
        when_open<QMessageBox>([&](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) seen << b->text();
            EXPECT_EQ(box->defaultButton()->text(), buttons.front());
            for (QAbstractButton* b : box->buttons())
                if (b->text() == buttons[pressed]) b->click();
        });
        EXPECT_EQ(dialogs_.ask_buttons("Caixa", "Não há caixa aberto.", buttons), pressed);
        seen.sort();
        QStringList expected = buttons;
        expected.sort();
        EXPECT_EQ(seen, expected);
    }
    when_open<QMessageBox>([](QMessageBox* box) { box->reject(); });
    EXPECT_EQ(dialogs_.ask_buttons("Caixa", "Não há caixa aberto.", buttons), std::nullopt);
}

TEST_F(QtDialogsTest, QuantitiesAreConfirmedByEnterOrTheirButtonAndGivenUpByCancelar) {
    const std::vector<QuantityLine> lines = {{"Caneca (restam 2)", "0"}, {"Banner (restam 1,5)", "0"}};
    // Typed, then Enter in the last field: the named button is the default one.
    when_open<QDialog>([](QDialog* d) {
        QStringList texts;
        for (auto* b : d->findChildren<QPushButton*>()) texts << b->text();
        EXPECT_TRUE(texts.contains("Concluir devolução"));
        EXPECT_TRUE(texts.contains("Cancelar"));
        const QList<QLineEdit*> fields = d->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        fields[0]->setText("1");
        fields[1]->setText("0,5");
        fields[1]->setFocus();
        QTest::keyClick(fields[1], Qt::Key_Return);
    });
    EXPECT_EQ(dialogs_.ask_quantities("Devolução", "Quanto volta de cada item?", lines, "Concluir devolução"),
              (QStringList{"1", "0,5"}));
    when_open<QDialog>([](QDialog* d) {
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == "Cancelar") b->click();
    });
    EXPECT_EQ(dialogs_.ask_quantities("Devolução", "Quanto volta?", lines, "Concluir devolução"), std::nullopt);
}

TEST(DialogStartFolder, RememberedFolderOutsideTheProgramElseDocuments) {
    test::ensure_ui_application();
    QTemporaryDir program;
    QTemporaryDir shop;
    ASSERT_TRUE(QDir(program.path()).mkpath("runtime/backups"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString fallback = QDir(documents).exists() ? documents : QDir::homePath();
    struct Case {
        QString remembered;
        QString expected;
    };
    const std::vector<Case> cases = {
        {shop.path(), QDir::cleanPath(shop.path())},
        {"", fallback},
        {shop.path() + "/sumiu", fallback},
        {program.path(), fallback},
        {program.path() + "/runtime/backups", fallback},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dialog_start_folder(c.remembered, {program.path()}), c.expected) << c.remembered.toStdString();
    EXPECT_EQ(file_kind({{"CSV", "*.csv"}, {"Todos", "*.*"}}), "csv");
    EXPECT_EQ(file_kind({{"PDF", "*.PDF"}}), "pdf");
    EXPECT_EQ(file_kind({{"Todos", "*.*"}}), "");
}

TEST_F(QtDialogsTest, FileDialogsStartInTheLastFolderOfTheirKindAndRememberTheNewOne) {
    QTemporaryDir program;
    QTemporaryDir csv_folder;
    QTemporaryDir pdf_folder;
    std::map<QString, QString> kept = {{"csv", csv_folder.path()}, {"db", program.path()}};
    dialogs_.set_folder_memory(FolderMemory{[&kept](const QString& kind) { return kept[kind]; },
                                            [&kept](const QString& kind, const QString& folder) { kept[kind] = folder; },
                                            {program.path()}});
    QString started;
    when_open<QFileDialog>([&](QFileDialog* d) {
        started = d->directory().absolutePath();
        d->selectFile(pdf_folder.path() + "/relatorio.pdf");
        QMetaObject::invokeMethod(d, "accept");
    });
    // A PDF has no folder yet: Documents; the one chosen is kept for the next PDF.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(dialogs_.save_file("Exportar PDF", ".pdf", {{"PDF", "*.pdf"}}, "relatorio.pdf"),
              pdf_folder.path() + "/relatorio.pdf");
    EXPECT_EQ(started, QDir(documents).exists() ? documents : QDir::homePath());
    EXPECT_EQ(kept["pdf"], pdf_folder.path());

    when_open<QFileDialog>([&](QFileDialog* d) {
        started = d->directory().absolutePath();
        d->reject();
    });
    dialogs_.open_file("Importar produtos", {{"CSV", "*.csv"}});
    EXPECT_EQ(started, csv_folder.path());
    // The program's own folder is never offered, even when remembered.
    when_open<QFileDialog>([&](QFileDialog* d) {
        started = d->directory().absolutePath();
        d->reject();
    });
    dialogs_.open_file("Restaurar backup", {{"Banco de dados do Nimbra", "*.db"}});
    EXPECT_NE(started, program.path());
    EXPECT_EQ(kept["db"], program.path());  // nothing chosen, nothing remembered
}

#ifndef _WIN32
// Qt's own texts (the file dialog's "Look in", "File name", its buttons) in Portuguese,
// from Debian's qt6-translations-l10n as the Windows package carries it.
TEST(QtTranslations, QtOwnTextsAreInPortuguese) {
    test::ensure_ui_application();
    auto* app = qobject_cast<NimbraApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->qt_translation().endsWith("qtbase_pt_BR.qm")) << app->qt_translation().toStdString();
    for (const char* text : {"Look in:", "File &name:", "&Save", "&Open", "Cancel"}) {
        const QString translated = QCoreApplication::translate(text[0] == 'C' ? "QPlatformTheme" : "QFileDialog", text);
        EXPECT_NE(translated, QString::fromUtf8(text)) << text;
    }
}
#endif

}  // namespace
}  // namespace nimbra
