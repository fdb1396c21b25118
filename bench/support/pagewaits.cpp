/*
 * Builds JavaScript as text: two conditions on the page's polyline and map, and a waiter that
 * polls such a condition once per animation frame and reports through the page's title.
 */
#include "pagewaits.h"

QString framesWaiterScript(const QString &ready, const QString &title)
{
    // ready is pasted in as code and title into a single-quoted literal, so title must hold no
    // quote or backslash. The first check runs at once; a false one restarts the count.
    return QStringLiteral("(function () {"
                          "  var frames = 0;"
                          "  function step() {"
                          "    frames = (%1) ? frames + 1 : 0;"
                          "    if (frames === 3) { document.title = '%2'; return; }"
                          "    requestAnimationFrame(step);"
                          "  }"
                          "  step();"
                          "})();")
            .arg(ready, title);
}

QString trackHoldsExpression(int count)
{
    return QStringLiteral("typeof polyline === 'object'"
                          " && (polyline._lat ? polyline._lat.length"
                          "                   : polyline.getLatLngs().length) === %1")
            .arg(count);
}

QString mapFittedCondition()
{
    return QStringLiteral(" && !map._animatingZoom && !(map._panAnim && map._panAnim._inProgress)"
                          " && map.getZoom() === map.getBoundsZoom(polyline.getBounds())"
                          " && map.getBounds().contains(polyline.getBounds())");
}
