/*
 * Reads and writes the last connection choice in one QSettings group. LoadLinkChoice returns a
 * choice only when the stored way is a valid LinkWay number and the address parses as four dotted
 * numbers from 0 to 255; missing serial settings take TLinkChoice's defaults. SaveLinkChoice
 * writes every field and first removes any stored key. It then writes the key back only when the
 * settings file can be made readable and writable by its owner alone.
 */
#include "maintenance/link_choice.h"

#include <QFile>
#include <QSettings>
#include <QStringList>

namespace K = LinkChoiceKey;

namespace {
QString AddressText(const std::array<uint8_t, 4>& a) {
    return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

std::optional<std::array<uint8_t, 4>> ParseAddress(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return std::nullopt;
    std::array<uint8_t, 4> a{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint n = parts[i].toUInt(&ok);
        if (!ok || n > 255) return std::nullopt;
        a[size_t(i)] = uint8_t(n);
    }
    return a;
}

bool OwnerOnly(const QString& file) {
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // A missing file counts as not restricted, and so does any group or other permission bit.
    return QFile::exists(file) && !(QFile::permissions(file) & others);
}
}  // namespace

std::optional<TLinkChoice> LoadLinkChoice(QSettings& settings) {
    settings.beginGroup(QString::fromLatin1(K::kGroup));
    std::optional<TLinkChoice> result;
    bool ok = false;
    const int way = settings.value(K::kWay).toInt(&ok);
    const auto address = ParseAddress(settings.value(K::kAddress).toString());
    if (ok && way >= int(LinkWay::Serial) && way <= int(LinkWay::Udp) && address) {
        TLinkChoice c;
        c.way = LinkWay(way);
        c.port = settings.value(K::kPort).toString();
        c.baud = settings.value(K::kBaud, c.baud).toString();
        c.dataBits = settings.value(K::kDataBits, c.dataBits).toString();
        c.stopBits = settings.value(K::kStopBits, c.stopBits).toString();
        c.parity = settings.value(K::kParity, c.parity).toString();
        // -1 when no USB index was stored.
        c.usbIndex = settings.value(K::kUsbIndex, -1).toInt();
        c.address = *address;
        c.key = settings.value(K::kKey).toString();
        // A stored key means the user asked to keep it, so keepKey is derived from the key being
        // present.
        c.keepKey = !c.key.isEmpty();
        result = c;
    }
    settings.endGroup();
    return result;
}

bool SaveLinkChoice(QSettings& settings, const TLinkChoice& choice) {
    settings.beginGroup(QString::fromLatin1(K::kGroup));
    settings.setValue(K::kWay, int(choice.way));
    settings.setValue(K::kPort, choice.port);
    settings.setValue(K::kBaud, choice.baud);
    settings.setValue(K::kDataBits, choice.dataBits);
    settings.setValue(K::kStopBits, choice.stopBits);
    settings.setValue(K::kParity, choice.parity);
    settings.setValue(K::kUsbIndex, choice.usbIndex);
    settings.setValue(K::kAddress, AddressText(choice.address));
    // A previously kept key is removed even when the new choice keeps one, so it is rewritten only
    // after the checks below.
    settings.remove(K::kKey);
    settings.endGroup();
    settings.sync();
    // Without a key to keep, the save succeeds once the other fields are written.
    if (!choice.keepKey || choice.key.isEmpty()) return true;

    // The key goes only into a file nobody else may read: the file is restricted first (it
    // exists after the sync above) and keeps its permissions when it is written again.
    const bool restricted =
        settings.status() == QSettings::NoError &&
        QFile::setPermissions(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner) &&
        OwnerOnly(settings.fileName());
    if (!restricted) return false;
    // The group was ended above, so the full group/key path is used.
    settings.setValue(QStringLiteral("%1/%2").arg(K::kGroup, K::kKey), choice.key);
    settings.sync();
    if (settings.status() == QSettings::NoError && OwnerOnly(settings.fileName())) return true;
    // If the written file is no longer owner-only or the write failed, the key is removed again
    // and the save reports failure.
    settings.remove(QStringLiteral("%1/%2").arg(K::kGroup, K::kKey));
    settings.sync();
    return false;
}
