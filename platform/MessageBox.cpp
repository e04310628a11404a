/*
 * Both functions build a QMessageBox on the stack over the active window and block in its nested
 * event loop until the user answers, so they belong on the GUI thread with a QApplication alive.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

void platform::ShowMessageBox(std::string const& text, std::string const& caption, MessageIcon icon)
{
    // Events still run while the box is open, so this window may be destroyed meanwhile; the
    // QPointer then turns null and the test after exec skips it.
    QPointer<QWidget> const previous = QApplication::activeWindow();
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text), QMessageBox::Ok, previous);
    // A file name in the text must show as itself, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Without a window manager nothing else gives the focus back.
    if (previous)
        previous->activateWindow();
}

platform::Answer platform::AskToProceed(std::string const& text, std::string const& caption, std::string const& proceed)
{
    QPointer<QWidget> const previous = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text),
                    QMessageBox::NoButton, previous);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QAbstractButton* const goOn = box.addButton(QString::fromLocal8Bit(proceed), QMessageBox::AcceptRole);
    QPushButton* const cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (previous)
        previous->activateWindow();
    // Compared by address while the box, which owns both buttons, still exists; any result other
    // than the proceed button, a null one included, counts as Cancel.
    return box.clickedButton() == goOn ? Answer::Proceed : Answer::Cancel;
}
