#!/usr/bin/env python3
"""Writes the example tracks in this folder.

Each track follows a hand-picked list of waypoints (streets, a dike road, a ferry lane) and is
sampled the way a phone's GPS logger records it: one fix every few seconds at a plausible speed,
with a few metres of jitter. The random numbers are seeded, so running this again reproduces the
committed files byte for byte.

    python3 examples/make_examples.py
"""

import math
import random
from datetime import datetime, timedelta, timezone
from pathlib import Path

EARTH_RADIUS_M = 6371000.0
HERE = Path(__file__).resolve().parent


def wrap(lon):
    return (lon + 180.0) % 360.0 - 180.0


def distance(a, b):
    lat1, lon1, lat2, lon2 = map(math.radians, (a[0], a[1], b[0], b[1]))
    h = (math.sin((lat2 - lat1) / 2) ** 2
         + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2)
    return 2 * EARTH_RADIUS_M * math.asin(math.sqrt(h))


def sample(waypoints, spacing_m, jitter_m, rng):
    """Points every spacing_m metres along the waypoints (the short way across 180 degrees)."""
    points = [waypoints[0]]
    carry = 0.0
    for a, b in zip(waypoints, waypoints[1:]):
        dlon = wrap(b[1] - a[1])
        length = distance(a, b)
        s = spacing_m - carry
        while s < length:
            t = s / length
            points.append((a[0] + t * (b[0] - a[0]), wrap(a[1] + t * dlon)))
            s += spacing_m
        carry = length - (s - spacing_m)
    points.append(waypoints[-1])
    jittered = []
    for lat, lon in points:
        dn, de = rng.gauss(0, jitter_m), rng.gauss(0, jitter_m)
        lat += math.degrees(dn / EARTH_RADIUS_M)
        lon += math.degrees(de / (EARTH_RADIUS_M * math.cos(math.radians(lat))))
        jittered.append((lat, wrap(lon)))
    return jittered


def trkpts(points, start, seconds, elevation, rng, indent="      "):
    lines = []
    when = start
    for lat, lon in points:
        ele = elevation + rng.uniform(-1.5, 1.5)
        lines.append(f'{indent}<trkpt lat="{lat:.6f}" lon="{lon:.6f}">'
                     f'<ele>{ele:.1f}</ele>'
                     f'<time>{when.strftime("%Y-%m-%dT%H:%M:%SZ")}</time></trkpt>')
        when += timedelta(seconds=seconds)
    return lines, when


def write(name, description, tracks):
    """tracks: list of (track name, list of segments as point-line lists)."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<gpx version="1.1" creator="Rovadel examples (make_examples.py)"',
           '     xmlns="http://www.topografix.com/GPX/1/1">',
           '  <metadata>',
           f'    <name>{name}</name>',
           f'    <desc>{description}</desc>',
           '  </metadata>']
    for track_name, segments in tracks:
        out.append('  <trk>')
        out.append(f'    <name>{track_name}</name>')
        for segment in segments:
            out.append('    <trkseg>')
            out.extend(segment)
            out.append('    </trkseg>')
        out.append('  </trk>')
    out.append('</gpx>')
    (HERE / name).write_text("\n".join(out) + "\n", encoding="utf-8")


def utc(*args):
    return datetime(*args, tzinfo=timezone.utc)


def city_walk():
    rng = random.Random(1)
    # Berlin: Brandenburg Gate, Unter den Linden, Museum Island, Alexanderplatz.
    waypoints = [
        (52.516280, 13.377700), (52.516680, 13.379950), (52.517090, 13.388860),
        (52.517400, 13.392500), (52.517660, 13.397450), (52.518750, 13.398950),
        (52.519070, 13.401110), (52.519430, 13.402970), (52.520100, 13.405100),
        (52.520790, 13.406560), (52.520820, 13.409450), (52.521660, 13.411350),
    ]
    points = sample(waypoints, spacing_m=12.0, jitter_m=2.5, rng=rng)
    lines, _ = trkpts(points, utc(2026, 5, 16, 9, 30, 0), 9, 36.0, rng)
    write("city-walk.gpx", "A walk through Berlin from the Brandenburg Gate to Alexanderplatz",
          [("Berlin city walk", [lines])])


def straight_drive():
    rng = random.Random(2)
    # Den Oever to Zurich over the Afsluitdijk, 24 km of straight dike road.
    waypoints = [
        (52.928500, 5.033700), (52.930600, 5.036200), (52.932200, 5.039600),
        (52.935000, 5.045000), (52.937800, 5.051000), (53.013600, 5.210000),
        (53.071300, 5.333000), (53.077800, 5.345800), (53.088300, 5.362000),
        (53.097500, 5.376500), (53.106000, 5.390000),
    ]
    points = sample(waypoints, spacing_m=140.0, jitter_m=1.0, rng=rng)
    lines, _ = trkpts(points, utc(2026, 6, 3, 14, 5, 0), 5, 6.0, rng)
    write("afsluitdijk-drive.gpx",
          "A drive from Den Oever to Zurich over the Afsluitdijk, a 24 km straight",
          [("Afsluitdijk drive", [lines])])


def paris_day():
    rng = random.Random(3)
    # Morning: Notre-Dame to the Tuileries, then the metro (no fix underground) to the Etoile
    # and on foot to the Trocadero. Afternoon, recorded as a second track: the Champ de Mars.
    island = [
        (48.853300, 2.348200), (48.854000, 2.346600), (48.855400, 2.343900),
        (48.857000, 2.341000), (48.858400, 2.342000), (48.859300, 2.339300),
        (48.860000, 2.338000), (48.861000, 2.335900), (48.862800, 2.332400),
        (48.864500, 2.329600),
    ]
    kleber = [
        (48.874000, 2.295400), (48.872400, 2.293300), (48.869000, 2.290500),
        (48.865600, 2.288300), (48.863300, 2.287100), (48.862200, 2.288300),
        (48.861000, 2.290000), (48.859700, 2.292300),
    ]
    champ = [
        (48.858300, 2.294500), (48.856200, 2.297900), (48.854000, 2.301400),
        (48.852200, 2.304300),
    ]
    first, when = trkpts(sample(island, 15.0, 2.5, rng), utc(2026, 4, 11, 8, 40, 0), 11, 35.0,
                         rng)
    second, when = trkpts(sample(kleber, 15.0, 2.5, rng), when + timedelta(minutes=22), 11,
                          55.0, rng)
    third, _ = trkpts(sample(champ, 15.0, 2.5, rng), utc(2026, 4, 11, 14, 15, 0), 11, 33.0,
                      rng)
    write("paris-segments.gpx",
          "A day in Paris: two tracks, the first in two segments with a metro ride between",
          [("Paris morning", [first, second]), ("Paris afternoon", [third])])


def date_line():
    rng = random.Random(4)
    # Fiji: the ferry from Natuvu (Vanua Levu) over the Somosomo Strait to Taveuni, then the
    # coast road south past the 180th meridian near Waiyevo.
    ferry = [
        (-16.652000, 179.857000), (-16.700000, 179.905000), (-16.760000, 179.965000),
        (-16.785000, 179.991000),
    ]
    road = [
        (-16.785000, 179.991000), (-16.790000, 179.995500), (-16.795500, 179.999300),
        (-16.800000, -179.996500), (-16.806000, -179.990500), (-16.816000, -179.982000),
    ]
    first, when = trkpts(sample(ferry, 200.0, 3.0, rng), utc(2026, 8, 21, 22, 0, 0), 30, 0.0,
                         rng)
    second, _ = trkpts(sample(road, 25.0, 2.0, rng)[1:], when, 3, 8.0, rng)
    write("taveuni-dateline.gpx",
          "The Somosomo Strait ferry to Taveuni and the coast road across the 180th meridian",
          [("Taveuni across 180", [first + second])])


if __name__ == "__main__":
    city_walk()
    straight_drive()
    paris_day()
    date_line()
