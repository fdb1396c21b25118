#ifndef PAGETIMING_H
#define PAGETIMING_H

#include <QString>

QT_BEGIN_NAMESPACE
class QWebEnginePage;
QT_END_NAMESPACE

// Hands script to page, then a waiter that sets the page's title once ready (a JavaScript
// expression) has held for three frames in a row: the milliseconds from the hand-over until
// that title arrives, so that the page has painted with it; -1 after timeoutMs.
double timeScript(QWebEnginePage *page, const QString &script, const QString &ready,
                  int timeoutMs = 300000);

#endif // PAGETIMING_H
