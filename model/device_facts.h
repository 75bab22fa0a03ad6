// The facts the program reads off the device, as plain values: the component tree and the
// attributes of one component, parsed from the replies of commands 1 and 2. Pure functions of
// the reply bytes (bounded by the bytes held, whatever the head claims), so that tests and
// every pane read a reply the same way.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// Attribute value types that the program acts on.
namespace AttrType {
inline constexpr int kEnum = 4;
inline constexpr int kBool = 5;
inline constexpr int kCommand = 10;
}  // namespace AttrType

// One record of the component tree: a type (kind 1) or an instance below the last type.
struct TTreeEntry {
    QString name;
    QString type;  // the type an instance belongs to ("" for a type, or an instance before any)
    int kind = 0;  // the record's kind: 1 type, other values instances
    int32_t flag = 0;
    bool IsType() const { return kind == 1; }
};

struct TComponentTree {
    std::vector<TTreeEntry> entries;  // in reply order; records without a name are left out
    QStringList types;
    QStringList instances;  // every instance's full name, in reply order
    bool malformed = false;
};

// Parses a component-tree reply (head and records).
TComponentTree ParseComponentTree(const QByteArray& reply);

// One attribute as the device described it.
struct TAttributeInfo {
    QString name;
    QString value;
    int type = 0;         // AttrType, or any other value for free text
    unsigned flags = 0;   // bit 0 read-only, bit 1 shapes the box, bit 2 per-slot flag
    unsigned role = 0;    // of a slot: KVS_ROLE_*
    QStringList options;  // an enumeration's options, in record order
    bool ReadOnly() const;
    bool ShapesBox() const;
    friend bool operator==(const TAttributeInfo&, const TAttributeInfo&) = default;
};

struct TComponentAttributes {
    bool hasComponent = false;               // a component record (kind 1) was in the reply
    QString component;                       // its name
    std::vector<TAttributeInfo> attributes;  // one per attribute record (kind 3), in order
    bool malformed = false;  // the walk stopped early; attributes holds the whole records
};

// Parses an attribute-info reply (command 2 for a component, 3 for one attribute).
TComponentAttributes ParseAttributes(const QByteArray& reply);

// "定时器" of "定时器-5": the text before the last '-' ("" when there is none).
QString TypeOfInstance(const QString& name);
