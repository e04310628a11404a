#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

void platform::ShowMessageBox(std::string const& text, std::string const& caption, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    QString::fromLocal8Bit(caption), QString::fromLocal8Bit(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    // A file name in the text must show as itself, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
