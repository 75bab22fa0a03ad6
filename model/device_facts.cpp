/*
 * Turns the raw replies of the component-tree and attribute-info commands into plain structures,
 * walking the records with ForEachRecord and reading their texts with RecordText. When
 * ForEachRecord reports a walk that stopped early, malformed is set, and the records the callback
 * already received are kept.
 */
#include "model/device_facts.h"

#include "device/reply_records.h"

// Each tests one bit of flags; any set bit gives true.
bool TAttributeInfo::ReadOnly() const { return flags & KVS_FLAG_READONLY; }
bool TAttributeInfo::ShapesBox() const { return flags & KVS_FLAG_SHAPE; }

TComponentTree ParseComponentTree(const QByteArray& reply) {
    TComponentTree tree;
    QString currentType;
    tree.malformed = !ForEachRecord(reply, [&](const KVS_RECORD& rec) {
        const QString name = RecordText(rec, 0);
        if (name.isEmpty()) return;  // a record without a name cannot be shown or selected
        TTreeEntry entry{name, QString(), int(rec.kind), rec.flag};
        if (entry.IsType()) {
            currentType = name;
            tree.types << name;
        } else {
            // An instance takes the type of the last type record before it, or "" when no type
            // record came first.
            entry.type = currentType;
            tree.instances << name;
        }
        tree.entries.push_back(std::move(entry));
    });
    return tree;
}

TComponentAttributes ParseAttributes(const QByteArray& reply) {
    TComponentAttributes out;
    out.malformed = !ForEachRecord(reply, [&out](const KVS_RECORD& rec) {
        // A component record only fills in the component fields. Records that are neither
        // component nor attribute records are skipped.
        if (rec.kind == KVS_KIND_COMPONENT) {
            out.hasComponent = true;
            out.component = RecordText(rec, 0);
            return;
        }
        if (rec.kind != KVS_KIND_ATTRIBUTE) return;
        TAttributeInfo a;
        a.name = RecordText(rec, 0);
        a.value = RecordText(rec, 1);
        a.type = int(rec.type);
        a.flags = rec.flags;
        a.role = rec.role;
        // Texts 0 and 1 are the name and the value, and the options start at text 2, so an
        // enumeration record with two texts has no options.
        if (a.type == AttrType::kEnum)
            for (unsigned i = 2; i < rec.texts; ++i) a.options << RecordText(rec, i);
        out.attributes.push_back(std::move(a));
    });
    return out;
}

QString TypeOfInstance(const QString& name) {
    // "a-b-3" gives "a-b", and "abc" gives "".
    const qsizetype dash = name.lastIndexOf('-');
    return dash < 0 ? QString() : name.left(dash);
}
