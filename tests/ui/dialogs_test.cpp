// The Qt dialogs offscreen, answered by a timer once they are open: the integer prompt that
// starts empty, the secret prompt that hides what is typed, and the list choice by row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/ui/dialogs.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

class QtDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_ui_application(); }

    // Runs `act` on the input dialog once it is open; rejects it after 10 s so nothing hangs.
    void when_open(std::function<void(QInputDialog*)> act) {
        auto* timer = new QTimer;
        timer->setInterval(5);
        auto waited = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act, waited] {
            *waited += 5;
            if (auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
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

}  // namespace
}  // namespace nimbra
