#ifndef PLAYCLI_H
#define PLAYCLI_H

#include <QVector>

// bench_playback's rows for rovadel-play: its pace and CPU at each speed over a route of about
// targetSeconds, and with 1, 4 and 16 serials behind the simulated server the time from a step
// to the last phone's receipt. Starts simulated devices of its own. False when a run failed.
bool benchPlayCli(const QVector<int> &speeds, double targetSeconds);

#endif // PLAYCLI_H
