// CCaptureFile: a traffic sink that writes frame records into a pcapng file (pcapng.h, with the
// pseudo-header of capture_format.h). Request records carry their operation tag, rejected
// frames the library's reason, both as packet comments in UTF-8.
//
// Failures: a file that cannot be opened is logged by Open (the caller decides how often);
// the first failed write or flush logs one line, closes the file and stops the sink.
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
    void Consume(const RecordView& record) override;
    void Lost(uint32_t count) override;
    void Drained() override;

  private:
    CCaptureFile(std::string path, std::FILE* file, size_t queue_bytes);
    void Write(const std::vector<uint8_t>& bytes);
    void Fail(int error);
    const std::string& Utf8(std::string_view gbk, std::string& cache_in, std::string& cache_out);

    const std::string m_path;
    std::FILE* m_file;
    std::vector<uint8_t> m_block;  // the block being written (the sink's thread only)
    // The last operation and reason converted to UTF-8: they repeat from frame to frame.
    std::string m_opGbk, m_opUtf8, m_reasonGbk, m_reasonUtf8;
};

}  // namespace kvs::capture
