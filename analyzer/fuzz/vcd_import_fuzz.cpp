// The VCD reader on arbitrary bytes: whatever it gives must be a whole recording that fits the
// view (its bits as long as its samples need, at most the capacity) or a reason.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "analyzer/vcd_import.h"
#include "analyzer/wave_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wave::VcdImport in =
        wave::ImportVcd(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!in.recording) {
        if (in.error.isEmpty()) abort();
        return 0;
    }
    const wave::Recording& r = *in.recording;
    if (r.samples < 1 || r.samples > wave::kCapacity || r.channels != wave::kChannels ||
        r.bits.size() != (r.samples * r.channels + 7) / 8 || !(r.periodUs > 0) ||
        r.triggerPos < 0 || r.triggerPos >= r.samples || r.names.size() > wave::kChannels)
        abort();
    for (int s = 0; s < r.samples; ++s)
        for (int k = 0; k < r.channels; ++k) (void)r.Bit(s, k);
    (void)wave::ToVcd(r).size();
    return 0;
}
