// The program's snapshot source: a device read through its device-call layer (CDevice), so
// that every request runs under the busy hook and the operation scope of the caller.
//
// Texts come from the device layer already out of GBK; they cross the interface as UTF-8.
// User-interface thread only (as the CDevice it reads).
#pragma once

#include <QString>

#include "device/device.h"
#include "snapshot/snapshot_reader.h"

class CDeviceSnapshotSource : public kvs::snap::ISnapshotSource {
  public:
    explicit CDeviceSnapshotSource(CDevice& device) : m_device(device) {}

    // After Cancel every further request fails at once (kNotSent) without reaching the
    // device, so that a reading in progress stops at its next request.
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

    kvs::snap::ReadStatus ReadTree(std::vector<kvs::snap::TreeType>* types) override;
    kvs::snap::ReadStatus ReadAttributes(const std::string& component,
                                         std::vector<kvs::snap::AttributeInfo>* out) override;
    kvs::snap::ReadStatus ReadSlots(const std::string& component,
                                    std::vector<kvs::snap::AttributeInfo>* out) override;
    kvs::snap::ReadStatus ReadLink(const std::string& component, const std::string& slot,
                                   std::string* source) override;
    kvs::snap::ReadStatus ReadValue(const std::string& component, const std::string& attribute,
                                    std::string* value) override;
    // One batch request per 64 names; a batch whose names or values hold ';' (which the
    // batch's list cannot carry) is read one value at a time.
    kvs::snap::ReadStatus ReadValues(const std::vector<std::pair<std::string, std::string>>& names,
                                     std::vector<std::string>* values) override;

  private:
    kvs::snap::ReadStatus Records(const DeviceResult<QByteArray>& reply,
                                  std::vector<kvs::snap::AttributeInfo>* out) const;

    CDevice& m_device;
    bool m_cancelled = false;
};
