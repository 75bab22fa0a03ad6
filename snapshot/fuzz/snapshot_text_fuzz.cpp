// The snapshot text reader on arbitrary bytes: it must refuse or accept without reading past
// the input, and whatever it accepts must come back unchanged through the writer and reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "snapshot/snapshot_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kvs::snap::Snapshot s, again;
    kvs::snap::TextError error;
    if (!kvs::snap::ReadText(text, &s, &error)) return 0;
    const std::string written = kvs::snap::WriteText(s);
    if (!kvs::snap::ReadText(written, &again, &error) || !(again == s) ||
        kvs::snap::WriteText(again) != written)
        std::abort();
    return 0;
}
