// CCaptureFile: a traffic sink that writes frame records into a pcapng file (pcapng.h, with the
// pseudo-header of capture_format.h). Request records carry their operation tag, rejected
// frames the library's reason, both as packet comments in UTF-8. The producers write each
// frame into the queue as a finished packet block, so that the writer thread only copies
// blocks into its write buffer.
//
// Failures: a file that cannot be opened is logged by Open (the caller decides how often);
// the first failed write logs one line, closes the file (cut back to its last whole block, so
// that what was written stays readable) and stops the sink.
// Threading: as CTrafficSink.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "traffic_sink.h"

namespace kvs::capture {

class CCaptureFile : public CTrafficSink {
  public:
    static constexpr size_t kQueueBytes = 4u << 20;

    // Creates (or replaces) the file and writes its header; nullptr (logged) when it cannot.
    static std::unique_ptr<CCaptureFile> Open(const std::string& path,
                                              size_t queue_bytes = kQueueBytes);
    ~CCaptureFile() override;

  protected:
    size_t EncodedSize(const TrafficEvent& event) const override;
    void Encode(const TrafficEvent& event, uint8_t* out) const override;
    void Consume(const uint8_t* body, size_t n) override;
    void Lost(uint32_t count) override;
    void Drained() override;

  private:
    CCaptureFile(std::string path, std::FILE* file, size_t queue_bytes);
    // Writes the blocks gathered in m_out to the file.
    void Flush();
    void Fail(int error);

    const std::string m_path;
    std::FILE* m_file;
    // Blocks gathered for the next write (the sink's thread only); reserved once, so that
    // writing allocates nothing.
    std::vector<uint8_t> m_out;
    uint64_t m_written = 0;  // bytes of whole blocks in the file
};

}  // namespace kvs::capture
