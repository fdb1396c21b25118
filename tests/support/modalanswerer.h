#ifndef MODALANSWERER_H
#define MODALANSWERER_H

#include <QMessageBox>
#include <QObject>
#include <QQueue>
#include <QTimer>

// Answers the program's modal dialogs from a timer while it exists: message boxes are closed
// with their OK button and recorded; file dialogs get the next queued answer (a path to accept,
// or a null string to cancel). A dialog with no queued answer is cancelled.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        int buttonCount;
        bool hasDefaultButton;
    };

    explicit ModalAnswerer(QObject *parent = nullptr);

    void queueFile(const QString &path) { fileAnswers.enqueue(path); }
    void queueCancel() { fileAnswers.enqueue(QString()); }
    // Leave message boxes open until released (to act while one is showing).
    void holdBoxes(bool hold) { holding = hold; }

    QList<Box> boxes;
    QStringList fileDialogCaptions;
    QStringList fileDialogFilters;
    QStringList fileDialogDirectories;

    // Texts of the recorded boxes, in order.
    QStringList boxTexts() const;

private:
    void poll();

    QTimer timer;
    QQueue<QString> fileAnswers;
    bool holding = false;
};

#endif // MODALANSWERER_H
