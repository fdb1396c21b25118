#ifndef PAGEWAITS_H
#define PAGEWAITS_H

// JavaScript that the benches hand to map.html to learn when the page has done its part.

#include <QString>

// Sets the page's title once ready (a JavaScript expression) has held for three frames in a
// row, so that two frames have been painted with it.
QString framesWaiterScript(const QString &ready, const QString &title);

// The page's polyline holds count points. It keeps them in typed arrays: asking it for
// getLatLngs() would make a LatLng per point on every frame polled.
QString trackHoldsExpression(int count);

// The map stands still at the zoom and place that fit the polyline (an expression starting
// with "&&", to follow another).
QString mapFittedCondition();

#endif // PAGEWAITS_H
