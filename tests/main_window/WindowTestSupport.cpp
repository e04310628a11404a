/*
 * Builds the main window for tests, waits for it to reach a known state and answers the modal
 * boxes that would otherwise hold a test up. ModalHandler runs a timer on whichever event loop is
 * turning, so RunClosingBoxes and TrimAnyway can press a button while the action that opened the
 * box has yet to return. The first records what it closes, the second answers and counts a single
 * question. ScopedEnvironment puts a variable back when it goes out of scope.
 */
#include "tests/main_window/WindowTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <map>

std::unique_ptr<TMainForm> MakeForm(ScratchFolder const& folder, std::string const& firstArgument)
{
    return std::make_unique<TMainForm>(ProgramStart{ folder / "palquin", firstArgument });
}

void ShowAndActivate(TMainForm& form)
{
    form.show();
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        throw std::runtime_error("the window never became active");
}

QSize FittedClientSize(TMainForm const& form, QString* family)
{
    // Ascender, descender and line gap of each face's hhea table at 11 pixels, rounded up to
    // whole pixels as a line of text is.
    static std::map<QString, int> const lineHeights{
        { "DejaVu Sans", 13 },     // 10.21 + 2.59 + 0
        { "Liberation Sans", 13 }, // 9.96 + 2.33 + 0.36
        { "Noto Sans", 15 },       // 11.76 + 3.22 + 0
    };
    // Polishing settles the font the style gives the form, so it has to come before the font is
    // read.
    form.ensurePolished();
    QFontInfo const got(form.font());
    // The table holds for 11 pixels alone; at another size, or under another family, Qt's own
    // measure is used.
    auto const known = got.pixelSize() == 11 ? lineHeights.find(got.family()) : lineHeights.end();
    int const line =
        known != lineHeights.end() ? known->second : form.fontMetrics().size(Qt::TextSingleLine, "a").height();
    if (family != nullptr)
        *family = got.family();
    // With DejaVu Sans this gives 209 by 13 + 184 + 33 = 230, with Noto Sans 209 by 232.
    return QSize(112 + 81 + 16, line + 184 + 33);
}

bool WaitForStatus(TMainForm& form, std::string const& text)
{
    if (!QTest::qWaitFor([&] { return form.Label1->text().toStdString() == text; }))
        return false;
    // The text may be set with its paint still waiting in the queue (a slow build reads the facts
    // late), where whatever watches the status line next would see it: paint it now.
    form.Label1->repaint();
    return true;
}

struct ModalHandler::Watch {
    QTimer Timer;
};

ModalHandler::ModalHandler(std::function<void(QWidget&)> handle) : Watching(std::make_unique<Watch>())
{
    // Every turn of whichever event loop runs, so the box is met in its own loop.
    Watching->Timer.setInterval(0);
    QObject::connect(&Watching->Timer, &QTimer::timeout, [handle = std::move(handle)] {
        // A modal window that is not visible yet is left for a later turn of the timer.
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible())
            handle(*modal);
    });
    Watching->Timer.start();
}

// Defined here because unique_ptr needs Watch complete to delete it; the timer goes with it, and
// no more calls are made.
ModalHandler::~ModalHandler() = default;

QAbstractButton* AcceptingButton(QMessageBox const& box)
{
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == QMessageBox::AcceptRole)
            return button;
    }
    throw std::runtime_error("a message box with no button that goes on");
}

std::vector<SeenBox> RunClosingBoxes(std::function<void()> const& action, std::function<void()> const& inside)
{
    std::vector<SeenBox> seen;
    ModalHandler handler([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (box == nullptr)
            throw std::runtime_error("an unexpected modal window");
        // Recorded before the click below, while the box is still up.
        seen.push_back({ box->windowTitle().toStdString(), box->text().toStdString(), box->icon() });
        if (inside)
            inside();
        // A question has no OK; its button of the accepting role goes on.
        if (QAbstractButton* const ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            AcceptingButton(*box)->click();
    });
    action();
    return seen;
}

SeenBox const NoFramesQuestion{ "Warning",
                                "This file holds no MPEG audio frames: counted by markers, it would be cut at chance "
                                "bytes, and no player would play the output.\n\nTrim it anyway?",
                                QMessageBox::Warning };

TrimAnyway::TrimAnyway()
    : Handler([count = Count](QWidget& modal) {
          auto* const box = qobject_cast<QMessageBox*>(&modal);
          if (box == nullptr || box->text().toStdString() != NoFramesQuestion.Text)
              return;
          ++*count;
          AcceptingButton(*box)->click();
      })
{
}

ScopedEnvironment::ScopedEnvironment(char const* name, std::optional<std::string> const& value) : Name(name)
{
    // Copied, since setenv may overwrite the string getenv points to. Previous stays empty if the
    // variable was not set, which tells the destructor to unset it.
    if (char const* previous = std::getenv(name))
        Previous = previous;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (Previous)
        ::setenv(Name.c_str(), Previous->c_str(), 1);
    else
        ::unsetenv(Name.c_str());
}

// GoogleTest finds PrintTo by its argument type and prints the values with it when a comparison
// fails.
void PrintTo(Settings const& settings, std::ostream* out)
{
    *out << '(' << settings.Left << ", " << settings.Top << ", \"" << settings.Folder << "\")";
}

Settings Current()
{
    return { SavedLeft, SavedTop, LastFolder };
}

void PrintTo(SeenBox const& box, std::ostream* out)
{
    *out << '{' << box.Caption << ": \"" << box.Text << "\" " << box.Icon << '}';
}
