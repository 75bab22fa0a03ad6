// The snapshot source of kvsh: a device read over one connection of the link library.
#pragma once

#include <map>
#include <string>

#include "kvsh_user.h"
#include "snapshot/snapshot_reader.h"

namespace kvsh {

// GBK from the wire as UTF-8; a byte that is not part of a GBK character is passed through as
// it is (the snapshot keeps and escapes it) instead of becoming '?'.
std::string GbkToUtf8Kept(const std::string& gbk);

// Reads through the handle given, on the calling thread (one request at a time). Texts that
// came from the device go back to it as the bytes they were.
class CLinkSnapshotSource : public kvs::snap::ISnapshotSource {
  public:
    explicit CLinkSnapshotSource(KVS_HANDLE handle) : m_handle(handle) {}

    kvs::snap::ReadStatus ReadTree(std::vector<kvs::snap::TreeType>* types) override;
    kvs::snap::ReadStatus ReadAttributes(const std::string& component,
                                         std::vector<kvs::snap::AttributeInfo>* out) override;
    kvs::snap::ReadStatus ReadSlots(const std::string& component,
                                    std::vector<kvs::snap::AttributeInfo>* out) override;
    kvs::snap::ReadStatus ReadLink(const std::string& component, const std::string& slot,
                                   std::string* source) override;
    kvs::snap::ReadStatus ReadValue(const std::string& component, const std::string& attribute,
                                    std::string* value) override;
    kvs::snap::ReadStatus ReadValues(const std::vector<std::pair<std::string, std::string>>& names,
                                     std::vector<std::string>* values) override;

  private:
    std::string FromWire(const char* gbk);
    std::string ToWire(const std::string& utf8);
    kvs::snap::ReadStatus Outcome() const;
    kvs::snap::ReadStatus Records(const T_MSG_HEAD* reply,
                                  std::vector<kvs::snap::AttributeInfo>* out);

    KVS_HANDLE m_handle;
    std::map<std::string, std::string> m_wire;  // UTF-8 -> the device's own bytes
};

}  // namespace kvsh
