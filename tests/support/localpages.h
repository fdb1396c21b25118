#ifndef LOCALPAGES_H
#define LOCALPAGES_H

#include <QWebEngineUrlRequestInterceptor>

// Lets pages load only local files and loopback addresses. Map tiles would be traffic to the
// outside, which tests and benchmarks must not send (and which only adds noise to figures).
class LocalPagesOnly : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

// Installs one LocalPagesOnly on the instance's web profile, which the window's view uses.
void keepPagesLocal();

#endif // LOCALPAGES_H
