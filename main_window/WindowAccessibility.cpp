#include "main_window/WindowAccessibility.h"

#include "main_window/MainUnit.h"
#include "main_window/SoundView.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <initializer_list>
#include <vector>

namespace {

// The label that acts as a button.
class AboutLabelAccessible final : public QAccessibleWidget {
public:
    AboutLabelAccessible(QWidget* label, TMainForm& form) : QAccessibleWidget(label, QAccessible::Button), Form(form) {}

    QStringList actionNames() const override { return { pressAction() }; }
    // Returns at once: the About box waits for its OK, and the caller, a screen reader among them,
    // would wait with it. The box comes up from the window's own event loop.
    void doAction(QString const& actionName) override
    {
        if (actionName == pressAction())
            QMetaObject::invokeMethod(&Form, [form = &Form] { form->AbLabClick(); }, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(QString const& actionName) const override
    {
        return actionName == pressAction() ? QStringList{ "A" } : QStringList{};
    }

private:
    TMainForm& Form;
};

// A unit label, which acts as a button that moves both counts on to the next unit; its name is
// the unit in force.
class UnitLabelAccessible final : public QAccessibleWidget {
public:
    UnitLabelAccessible(QLabel* label, TMainForm& form) : QAccessibleWidget(label, QAccessible::Button), Label(*label), Form(form) {}

    // The name is read from the label at each query, so it follows a change of unit without being
    // told; the other kinds of text come from the base class.
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? Label.text() : QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(QString const& actionName) override
    {
        if (actionName != pressAction())
            return;
        // The factory makes this class for Label4 and Label5 only, so a label that is not Label4
        // is Label5.
        if (&Label == Form.Label4)
            Form.Label4Click();
        else
            Form.Label5Click();
    }
    QStringList keyBindingsForAction(QString const& actionName) const override
    {
        return actionName == pressAction() ? QStringList{ "M" } : QStringList{};
    }

private:
    QLabel& Label;
    TMainForm& Form;
};

// The status line, a status bar to assistive technology. Its name, and its text, is what the
// window last told of it, which follows the text shown but its progress only at each quarter; its
// description what a trim cut and kept, or how long the file is. A change of text carries the new
// one to the listener (a change of name does not): it can hear a status while the window, busy with
// a trim, answers no question.
class StatusLineAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    StatusLineAccessible(QWidget* label, TMainForm& form) : QAccessibleWidget(label, QAccessible::StatusBar), Form(form) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return Told();
        if (kind == QAccessible::Description)
            return QString::fromLocal8Bit(Form.StatusDetailsText());
        return QAccessibleWidget::text(kind);
    }

    // Read-only text without a caret or selection.
    QString text(int startOffset, int endOffset) const override { return Told().mid(startOffset, endOffset - startOffset); }
    int characterCount() const override { return static_cast<int>(Told().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(QPoint const&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    QString Told() const { return QString::fromLocal8Bit(Form.SpokenStatus()); }

    TMainForm& Form;
};

// The window, whose controls' own order is their stacking order, the order of the definition.
class MainFormAccessible final : public QAccessibleWidget {
public:
    explicit MainFormAccessible(TMainForm& form) : QAccessibleWidget(&form, QAccessible::Window), Form(form) {}

    // The sound view opens and closes as by its key, V.
    QStringList actionNames() const override { return { ViewAction() }; }
    void doAction(QString const& actionName) override
    {
        if (actionName == ViewAction())
            QMetaObject::invokeMethod(&Form, [form = &Form] { form->SoundViewToggle(); }, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(QString const& actionName) const override
    {
        return actionName == ViewAction() ? QStringList{ "V" } : QStringList{};
    }

    int childCount() const override { return static_cast<int>(Controls().size()); }
    QAccessibleInterface* child(int index) const override
    {
        std::vector<QWidget*> const controls = Controls();
        if (index < 0 || index >= static_cast<int>(controls.size()))
            return nullptr;
        return QAccessible::queryAccessibleInterface(controls[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(QAccessibleInterface const* child) const override
    {
        // Widgets are compared, not interfaces; a null child or one outside the list gives -1.
        std::vector<QWidget*> const controls = Controls();
        for (std::size_t index = 0; index < controls.size(); ++index) {
            if (child != nullptr && child->object() == controls[index])
                return static_cast<int>(index);
        }
        return -1;
    }

private:
    static QString ViewAction() { return "sound view"; }
    // Top to bottom as read; Open, the counts, GO, input and output come in the tab order, then
    // the sound view's pane while it is open.
    std::vector<QWidget*> Controls() const
    {
        std::vector<QWidget*> controls{ Form.LoadBut, Form.KeepTags, Form.Bevel1, Form.AbLab,  Form.FileLabel,
                                        Form.Label2,  Form.Edit1,    Form.Label4, Form.Label3, Form.Edit2,
                                        Form.Label5,  Form.GoBut,    Form.Label1, Form.PlaySrcBut, Form.PlayOutBut };
        if (Form.SoundViewIsOpen() && Form.SoundPane != nullptr) {
            for (QWidget* control : std::initializer_list<QWidget*>{ Form.SoundViewPane(), Form.SoundBut, Form.PlayCutBut,
                                                                     Form.PlayLabel, Form.ViewBut })
                controls.push_back(control);
        }
        return controls;
    }

    TMainForm& Form;
};

// The sound view: its name tells the chosen marker's place and what stays, and changes, told, as
// the marker moves; its description both markers and the durations.
class SoundViewAccessible final : public QAccessibleWidget {
public:
    explicit SoundViewAccessible(SoundView* view) : QAccessibleWidget(view, QAccessible::Chart), View(*view) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return View.SpokenName();
        if (kind == QAccessible::Description)
            return View.SpokenDescription();
        if (kind == QAccessible::Help)
            return View.toolTip();
        return QAccessibleWidget::text(kind);
    }

private:
    SoundView& View;
};

QAccessibleInterface* WindowInterface(QString const& className, QObject* object)
{
    if (className == "SoundView")
        return new SoundViewAccessible(static_cast<SoundView*>(object));
    if (className == "TMainForm")
        return new MainFormAccessible(*static_cast<TMainForm*>(object));
    auto* const form = qobject_cast<TMainForm*>(object->parent());
    if (form != nullptr && object == form->Label1)
        return new StatusLineAccessible(form->Label1, *form);
    if (form != nullptr && object == form->AbLab)
        return new AboutLabelAccessible(form->AbLab, *form);
    if (form != nullptr && (object == form->Label4 || object == form->Label5))
        return new UnitLabelAccessible(static_cast<QLabel*>(object), *form);
    return nullptr;
}

} // namespace

void InstallWindowAccessibility()
{
    static bool const installed = [] {
        QAccessible::installFactory(WindowInterface);
        return true;
    }();
    (void)installed;
}
