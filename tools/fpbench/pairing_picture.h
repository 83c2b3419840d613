// The pairing of two prints as one picture: both images side by side, their minutiae
// marked, and a line from every paired minutia of the first to its partner in the
// second. The first thing to look at when a pair of prints scores oddly.
#pragma once

#include <fpcore/fpcore.h>

#include <QImage>

struct Print {
    QImage image; // grayscale, the pixels the record's coordinates refer to
    fpcore::Record record;
};

QImage pairingPicture(const Print& probe, const Print& candidate, const fpcore::MatchTrace& trace);
