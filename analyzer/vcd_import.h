// Reading a value change dump (VCD) back into a recording, so that an exported recording (ours,
// or one passed through another tool) can be looked at without a device. A plain function of the
// file's bytes: it either gives a whole recording or says why not, never part of one.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "analyzer/wave_export.h"

namespace wave {

// Largest file read: a full recording of four channels changing at every sample is far smaller.
inline constexpr qsizetype kMaxVcdBytes = 16 * 1024 * 1024;

struct VcdImport {
    std::optional<Recording> recording;  // set when the file can be shown
    QString error;                       // otherwise why not, as the user reads it
    int signalCount = 0;  // one-bit signals the file declares; above four only the first are read
};

// The recording of a VCD: one channel per one-bit signal in declaration order (the first four),
// named by its scopes below the top one and its reference joined with "."; the sample period is
// the largest step that every time stamp falls on (or the one our own export notes), the sample
// count runs to the last time stamp, "x" and "z" read as low. Refused: anything that is not a
// VCD, vectors and real signals, time going backwards, no signal, more samples than a recording
// holds.
VcdImport ImportVcd(const QByteArray& text);

}  // namespace wave
