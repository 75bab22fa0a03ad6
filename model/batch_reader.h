// CBatchReader: many values read with as few requests as the device allows.
//
// The names go out in batch reads (command 18), split so that no request grows past the limit,
// through the device model (which keeps what it read). A batch that the device refuses, or
// answers with a value list that does not match the names, is read again one value at a time,
// so that every value comes out as a single read gives it. When the device refused a batch
// whose values it then gave one by one, it is taken not to read batches at all, and the rest is
// read one value at a time. A request without an answer ends the reading: the values not read
// stay unknown.
//
// Threads: as the device model (user-interface thread).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/batch_plan.h"

class CDeviceModel;

class CBatchReader {
  public:
    explicit CBatchReader(CDeviceModel& model, int maxMessageBytes = kBatchMessageLimit);

    // The value of every name ("comp.attr"), in the order given; nothing where the device gave
    // none (refused, no answer, a name that cannot be listed nor split).
    std::vector<std::optional<QString>> Read(const QStringList& names);

    // False once the device was found not to read batches.
    bool Batching() const { return m_batching; }

  private:
    using TValues = std::vector<std::optional<QString>>;
    // Reads names one at a time into values from index at; false when one got no answer.
    bool ReadEach(const QStringList& names, TValues& values, size_t at, bool* allGiven);

    CDeviceModel& m_model;
    int m_maxMessageBytes;
    bool m_batching = true;
};
