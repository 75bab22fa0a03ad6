// `kvsh decode` on arbitrary files: the pcapng reader and the frame and message decoding must
// stay inside the bytes (an exact-size copy, so that ASan sees any read past the end) and
// every decoded frame must print as a line and as JSON.
#include <cstdint>
#include <vector>

#include "capture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::vector<uint8_t> file(data, data + size);
    for (const std::optional<uint8_t> key :
         {std::optional<uint8_t>(), std::optional<uint8_t>(34)}) {
        const kvsh::DecodeResult r = kvsh::DecodeCapture(file.data(), file.size(), key);
        for (const kvsh::DecodedFrame& f : r.frames) {
            kvsh::FormatFrame(f);
            kvsh::FrameJson(f);
        }
    }
    return 0;
}
