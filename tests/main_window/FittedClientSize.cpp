// Prints the client area the window fits itself to under the font in force, with that font's
// family ("209x232 Noto Sans"), for the tests that watch the window on a real X server. Qt picks
// the same font on the offscreen platform as on X: both ask fontconfig.
#include "tests/main_window/WindowTestSupport.h"

#include <QApplication>

#include <iostream>

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ScratchFolder folder;
    auto form = MakeForm(folder);
    QString family;
    QSize const size = FittedClientSize(*form, &family);
    std::cout << size.width() << 'x' << size.height() << ' ' << family.toStdString() << '\n';
    return 0;
}
