#include "localpages.h"

#include "map/mapprofile.h"

#include <QWebEngineProfile>

void LocalPagesOnly::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const QString host = url.host();
    const bool local = url.scheme() == QLatin1String("file")
            || url.scheme() == QLatin1String("data") || host == QLatin1String("127.0.0.1")
            || host == QLatin1String("localhost");
    // Only ever block: a profile interceptor that touches a request at all, block(false)
    // included, keeps the page's own interceptor (the program's filter) from seeing it.
    if (!local)
        info.block(true);
}

void keepPagesLocal()
{
    static LocalPagesOnly interceptor;
    instanceWebProfile()->setUrlRequestInterceptor(&interceptor);
}
