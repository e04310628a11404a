#include "main_window/MainUnit.h"
#include "platform/Paths.h"
#include "resources/Version.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Every argument is the user's: Qt is shown the program's name alone, so it takes no option
    // (-reverse, -style, -platform) out of the list, and the input's name keeps its own bytes.
    std::string const firstArgument = platform::FirstArgument(argc, argv);
    static char programName[] = "palquin";
    char* qtArguments[] = { argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr };
    int qtArgumentCount = 1;

    // A window can place itself on X11 but not on Wayland, and the remembered position needs
    // that; XWayland gives us X11 wherever DISPLAY is set. The user's own choice comes first.
    bool const preferX11 = !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY");
    if (preferX11)
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(qtArgumentCount, qtArguments);
    // The applications the play buttons start make their own choice.
    if (preferX11)
        qunsetenv("QT_QPA_PLATFORM");
    // Task bars tie the window to its launcher: on X11 by the window's class, this name, which the
    // desktop entry gives as its StartupWMClass; on Wayland by the entry's own name.
    QApplication::setApplicationName("palquin");
    QApplication::setDesktopFileName("org.palquin.Palquin");
    QApplication::setApplicationVersion(version_record::ProductVersion);

    TMainForm form(ProgramStart{ platform::ExecutablePath(), firstArgument });
    form.show();
    return QApplication::exec();
}
