#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    // Offscreen unless the developer picks a platform, say xcb to watch the window.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Closing a test's window must not end the event loops of the tests after it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The file dialog keeps its state in Qt's own settings, whose folder Qt takes from HOME once
    // and keeps: it would make a test's scratch folder anew after the test had removed it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QT_SETTINGS_FOLDER);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
