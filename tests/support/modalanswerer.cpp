#include "modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

ModalAnswerer::ModalAnswerer(QObject *parent) : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start(20);
}

QStringList ModalAnswerer::boxTexts() const
{
    QStringList texts;
    for (const Box &box : boxes)
        texts.append(box.text);
    return texts;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        if (holding || box->property("rovadelAnswered").toBool())
            return;
        box->setProperty("rovadelAnswered", true);
        boxes.append({box->icon(), box->windowTitle(), box->text(), int(box->buttons().size()),
                      box->defaultButton() != nullptr});
        // accept() would make the static functions return NoButton; click like a user does.
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        return;
    }
    if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
        if (dialog->property("rovadelAnswered").toBool())
            return;
        dialog->setProperty("rovadelAnswered", true);
        fileDialogCaptions.append(dialog->windowTitle());
        fileDialogFilters.append(dialog->nameFilters().join(QLatin1String(";;")));
        fileDialogDirectories.append(dialog->directory().absolutePath());
        const QString answer = fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
        if (answer.isNull()) {
            dialog->reject();
        } else {
            // selectFile() takes the name from the file model, which may not have read the
            // folder yet, and then accepts the folder; typing the path is what a user does.
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(answer);
            else
                dialog->selectFile(answer);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
        }
    }
}
