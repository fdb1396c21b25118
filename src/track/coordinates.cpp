/*
 * Formats a coordinate as fixed-point text, never in exponent notation.
 */
#include "coordinates.h"

QString fixedCoordinate(double value)
{
    return QString::number(value, 'f', 6);
}
