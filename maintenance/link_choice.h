// The connection dialog's last successful choice, kept in the per-user settings between runs
// so that the dialog comes back filled in: the way, the serial port (picked or typed) with its
// settings, the USB index and the UDP address. The key is kept only when the user asks for it,
// and then the settings file is made readable by its owner alone.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "device/device.h"

class QSettings;

struct TLinkChoice {
    LinkWay way = LinkWay::Serial;
    QString port;  // the serial port as shown or typed ("/dev/ttyUSB0", "COM3")
    QString baud = QStringLiteral("115200");
    QString dataBits = QStringLiteral("8");
    QString stopBits = QStringLiteral("1");
    QString parity = QStringLiteral("无校验");
    int usbIndex = -1;
    std::array<uint8_t, 4> address{};
    bool keepKey = false;
    QString key;  // empty unless keepKey

    bool operator==(const TLinkChoice&) const = default;
};

namespace LinkChoiceKey {
inline constexpr const char* kGroup = "Connection";
inline constexpr const char* kWay = "Way";
inline constexpr const char* kPort = "SerialPort";
inline constexpr const char* kBaud = "Baud";
inline constexpr const char* kDataBits = "DataBits";
inline constexpr const char* kStopBits = "StopBits";
inline constexpr const char* kParity = "Parity";
inline constexpr const char* kUsbIndex = "UsbIndex";
inline constexpr const char* kAddress = "Address";
inline constexpr const char* kKey = "Key";
}  // namespace LinkChoiceKey

// The choice kept in settings, or none when no connection has succeeded yet (or what is kept
// cannot be read: an unknown way, an address that is not four numbers).
std::optional<TLinkChoice> LoadLinkChoice(QSettings& settings);

// Keeps the choice, replacing the last one. Without keepKey any key kept earlier is removed.
// With it, the settings are written at once and their file is made owner-only (0600); false
// when that could not be done, and the key is then removed again.
bool SaveLinkChoice(QSettings& settings, const TLinkChoice& choice);
