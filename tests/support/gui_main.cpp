// Entry of the offscreen page tests: one application object for all of them, destroyed
// before main returns (not among the exit handlers, where Qt's own data is already gone),
// and the token key folder in a temporary folder, never the user's own.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include "app/shell/nimbra_application.h"

int main(int argc, char** argv) {
    QTemporaryDir keys;
    if (!keys.isValid()) return 2;
    qputenv("XDG_CONFIG_HOME", keys.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    nimbra::NimbraApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
