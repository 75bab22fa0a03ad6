/*
 * Turns the device's parsed attribute records into grid rows, and checks whether existing rows
 * still describe a fresh set of records. Each row keeps the text it was built with as its
 * original, so a later SetValue marks it modified. Boolean rows show "True"/"False" while the
 * device speaks "true"/"false", and TextToSend converts back. The reply overloads parse first and
 * then defer to the record overloads. RowsMatch mirrors the choices BuildComponentRows makes, so
 * the view can decide between updating values in place and rebuilding.
 */
#include "browser/property_rows.h"

#include "kvsh_records.h"

// m_original is copied from m_value after the move; this holds because members initialise in
// declaration order, and m_value is declared before m_original.
CBaseProp::CBaseProp(QString name, QString value, int valueType, bool shapesBox)
    : m_name(std::move(name)),
      m_value(std::move(value)),
      m_original(m_value),
      m_type(valueType),
      m_shapesBox(shapesBox) {}

void CBaseProp::AddOption(const QString& option) {
    // A record listing the same option twice yields one entry; RowsMatch removes duplicates the
    // same way before comparing.
    if (!m_options.contains(option)) m_options << option;
}

QString CBaseProp::TextToSend() const {
    // Only the exact label "True" sends "true"; any other shown text of a boolean row, an empty
    // one included, sends "false".
    if (m_type == PropType::kBool)
        return m_value == QStringLiteral("True") ? QStringLiteral("true") : QStringLiteral("false");
    return m_value;
}

CCommandProp::CCommandProp(QString name, bool shapesBox)
    : CBaseProp(std::move(name), QString(), PropType::kCommand, shapesBox) {
    // A command has no typed value; the view places an execute button over its cell instead.
    SetAllowEdit(false);
}

QString BoolLabel(const QString& deviceText) {
    // Any device text other than the exact lower-case "true", e.g. "True" or "1", shows as
    // "False".
    return deviceText == QStringLiteral("true") ? QStringLiteral("True") : QStringLiteral("False");
}

namespace {
std::unique_ptr<CBaseProp> BoolRow(const QString& name, const QString& value, bool shapes) {
    auto row = std::make_unique<CBaseProp>(name, BoolLabel(value), PropType::kBool, shapes);
    row->AddOption(QStringLiteral("True"));
    row->AddOption(QStringLiteral("False"));
    // With typing off, a boolean row can only take one of its two options.
    row->SetAllowEdit(false);
    return row;
}
}  // namespace

QString ShownValue(int type, const QString& deviceText) {
    if (type == PropType::kBool) return BoolLabel(deviceText);
    // Command rows show nothing, whatever text the device reports for them.
    if (type == PropType::kCommand) return QString();
    return deviceText;
}

ComponentRows BuildComponentRows(const TComponentAttributes& attributes) {
    ComponentRows out;
    out.hasComponent = attributes.hasComponent;
    out.component = attributes.component;
    for (const TAttributeInfo& a : attributes.attributes) {
        const bool shapes = a.ShapesBox();
        std::unique_ptr<CBaseProp> row;
        switch (a.type) {
            case PropType::kEnum:
                row = std::make_unique<CBaseProp>(a.name, a.value, PropType::kEnum, shapes);
                // Options keep record order, with later duplicates dropped.
                for (const QString& option : a.options) row->AddOption(option);
                // Typing is off, so the row is limited to the record's options.
                row->SetAllowEdit(false);
                break;
            case PropType::kBool:
                row = BoolRow(a.name, a.value, shapes);
                break;
            case PropType::kCommand:
                // The record's value is not used for a command row.
                row = std::make_unique<CCommandProp>(a.name, shapes);
                break;
            default:
                row = std::make_unique<CBaseProp>(a.name, a.value, a.type, shapes);
                break;
        }
        // The enabled state follows the read-only flag for every kind of row, command rows
        // included; SetRows later copies it to the execute button.
        row->SetEnabled(!a.ReadOnly());
        out.rows.push_back(std::move(row));
    }
    return out;
}

ComponentRows BuildComponentRows(const QByteArray& reply) {
    return BuildComponentRows(ParseAttributes(reply));
}

bool RowsMatch(const PropRows& rows, const std::vector<TAttributeInfo>& attributes) {
    // A different count, e.g. an attribute added on the device, means a rebuild.
    if (rows.size() != attributes.size()) return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const CBaseProp& row = *rows[i];
        const TAttributeInfo& a = attributes[i];
        // Free-text rows keep the record's own type; the grid treats every one alike.
        const bool sameKind =
            row.ValueType() == a.type ||
            (row.ValueType() != PropType::kEnum && row.ValueType() != PropType::kBool &&
             row.ValueType() != PropType::kCommand && a.type != PropType::kEnum &&
             a.type != PropType::kBool && a.type != PropType::kCommand);
        // IsEnabled equal to ReadOnly means the read-only flag has changed since the row was
        // built.
        if (row.Name() != a.name || !sameKind || row.IsEnabled() == a.ReadOnly() ||
            row.ShapesBox() != a.ShapesBox())
            return false;
        if (a.type == PropType::kEnum) {
            // Duplicates are removed like AddOption does, so a record repeating an option still
            // matches the row built from it.
            QStringList options;
            for (const QString& o : a.options)
                if (!options.contains(o)) options << o;
            if (row.Options() != options) return false;
        }
    }
    return true;
}

PropRows BuildSlotRows(const QString& slot, const TAttributeInfo& info,
                       const std::function<QString()>& linkSource) {
    PropRows rows;
    const bool shapes = info.ShapesBox();
    // The slot's row is editable whatever the read-only bit says.
    if (info.type == PropType::kBool)
        rows.push_back(BoolRow(slot, info.value, shapes));
    else
        rows.push_back(std::make_unique<CBaseProp>(slot, info.value, info.type, shapes));
    // Only a receiving slot gets the link row, and only then is linkSource called, once per build.
    if (info.role == KVS_ROLE_RECEIVE) {
        // With type 0 and no box flag, the link row is plain text; disabling it keeps it from
        // being written.
        auto link = std::make_unique<CBaseProp>(kLinkRowName, linkSource(), 0, false);
        link->SetEnabled(false);
        rows.push_back(std::move(link));
    }
    return rows;
}

PropRows BuildSlotRows(const QString& slot, const QByteArray& reply,
                       const std::function<QString()>& linkSource) {
    const TComponentAttributes parsed = ParseAttributes(reply);
    // An empty parse yields no rows; otherwise only the first record describes the slot, and later
    // records are ignored.
    if (parsed.attributes.empty()) return {};
    return BuildSlotRows(slot, parsed.attributes.front(), linkSource);
}
