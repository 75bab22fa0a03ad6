// Reading a snapshot from a device through a small interface that each host implements over its
// own way of calling the device: kvsh over the C API, the program over its device-call layer.
//
// Texts crossing the interface are UTF-8 (the implementation converts from the wire's GBK; a
// byte it cannot convert may be passed through as it is, and the snapshot keeps it).
//
// What is read: the component tree (types and their instances) and the component manager;
// for each component its attribute records (command 2: names, values, flags), its slot records
// (command 12) and, for each receive slot, the send slot it is linked to (command 6).
// Attribute records without a value are completed with one batch read where the source offers
// one. Reading stops at the first request that fails and says which it was.
//
// Threading: ReadSnapshot makes its calls on the calling thread, one at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "snapshot/snapshot.h"

namespace kvs::snap {

// How a request of the source ended.
enum class ReadStatus { kDone, kRefused, kNoAnswer, kMalformed, kNotSent };
const char* ReadStatusText(ReadStatus status);  // "refused by the controller", ...

// One attribute or slot record.
struct AttributeInfo {
    std::string name;
    std::optional<std::string> value;  // absent when the record holds no value text
    unsigned flags = 0;                // bit 0 read-only
    unsigned role = 0;                 // 1 receive slot, 3 send slot, else a plain attribute
};

struct TreeType {
    std::string name;
    std::vector<std::string> instances;  // full names
};

class ISnapshotSource {
  public:
    virtual ~ISnapshotSource() = default;
    // Command 1: the types and their instances.
    virtual ReadStatus ReadTree(std::vector<TreeType>* types) = 0;
    // Command 2: the component's plain attributes.
    virtual ReadStatus ReadAttributes(const std::string& component,
                                      std::vector<AttributeInfo>* attributes) = 0;
    // Command 12: the component's slots.
    virtual ReadStatus ReadSlots(const std::string& component,
                                 std::vector<AttributeInfo>* slots) = 0;
    // Command 6: the send slot a receive slot is linked to ("" when none).
    virtual ReadStatus ReadLink(const std::string& component, const std::string& slot,
                                std::string* source) = 0;
    // Command 4: one value.
    virtual ReadStatus ReadValue(const std::string& component, const std::string& attribute,
                                 std::string* value) = 0;
    // Several values (component, attribute) in order. The default reads them one by one; a
    // source with a batch read (command 18) overrides it.
    virtual ReadStatus ReadValues(const std::vector<std::pair<std::string, std::string>>& names,
                                  std::vector<std::string>* values);
};

struct SnapshotRead {
    ReadStatus status = ReadStatus::kDone;
    std::string failed;  // the request that failed: "the attributes of 与门-1", ...
    Snapshot snapshot;   // complete only when status is kDone
};

// Reads every component (progress: components done and their number, after each).
SnapshotRead ReadSnapshot(ISnapshotSource& source,
                          const std::function<void(size_t done, size_t total)>& progress = {});

// Whether an attribute's value counts as volatile: read-only values (counters, states the
// device reports) and the values of send slots and of linked receive slots, which the work
// loop changes. An unlinked receive slot keeps the value written to it.
bool IsVolatileValue(const AttributeInfo& info, bool linked);

}  // namespace kvs::snap
