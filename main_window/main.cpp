#include "main_window/MainUnit.h"
#include "platform/Paths.h"
#include "resources/Version.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // A window can place itself on X11 but not on Wayland, and the remembered position needs
    // that; XWayland gives us X11 wherever DISPLAY is set. The user's own choice comes first.
    bool const preferX11 = !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY");
    if (preferX11)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    // The applications the play buttons start make their own choice.
    if (preferX11)
        qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName("palquin");
    QApplication::setApplicationVersion(version_record::ProductVersion);

    TMainForm form(ProgramStart{ platform::ExecutablePath(), platform::FirstArgument() });
    form.show();
    return QApplication::exec();
}
