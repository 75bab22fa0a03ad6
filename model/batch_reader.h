// CBatchReader: many values read with as few requests as the device allows.
//
// The names go out in batch reads (command 18), split so that no request grows past the limit,
// through the device model (which keeps what it read). A batch that the device refuses, or
// answers with a value list that does not match the names, is read again one value at a time,
// so that every value comes out as a single read gives it. When the device refused a batch
// whose values it then gave one by one, it is taken not to read batches at all, and the rest is
// read one value at a time. A request without an answer ends the reading: the values not read
// stay unknown. For every value the reader can say why it has none: the device refused it, a
// reply could not be read, or it was never asked for because the device stopped answering.
//
// Threads: as the device model (user-interface thread).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "device/device.h"
#include "model/batch_plan.h"

class CDeviceModel;

class CBatchReader {
  public:
    explicit CBatchReader(CDeviceModel& model, int maxMessageBytes = kBatchMessageLimit);

    // The value of every name ("comp.attr"), in the order given; nothing where the device gave
    // none (refused, no answer, a name that cannot be listed nor split). With outcomes: what
    // each name met, in the same order (Done for a value; Refused, Malformed, NoAnswer for one
    // not read because the device had stopped answering, NotSent for a name without attribute).
    std::vector<std::optional<QString>> Read(const QStringList& names,
                                             std::vector<DeviceOutcome>* outcomes = nullptr);

    // False once the device was found not to read batches.
    bool Batching() const { return m_batching; }

  private:
    using TValues = std::vector<std::optional<QString>>;
    using TOutcomes = std::vector<DeviceOutcome>;
    // Reads names one at a time into values and outcomes from index at; false when one got no
    // answer.
    bool ReadEach(const QStringList& names, TValues& values, TOutcomes& outcomes, size_t at,
                  bool* allGiven);

    CDeviceModel& m_model;
    int m_maxMessageBytes;
    bool m_batching = true;
};
