/*
 * Turns connection text into an Invocation's link fields and parses a fleet LIST into targets.
 * SetConnection is the one check of a way and its address; ParseConnectionWord uses it for the
 * one-word forms and ParseFleetList for each line. ParseFleetList then fills in each target's name
 * and key, and rejects duplicates through two maps that record the first line number of each
 * controller identity and of each name. The helpers in the anonymous namespace derive the port,
 * the identity, the display text and the default name from an Invocation.
 */
#include "fleet_list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <sstream>

#include "terminal_os.h"

namespace kvsh {

namespace {

// The serial port alone, for telling whether two lines name one port.
std::string PortOf(const std::string& serial) {
    // Everything after the first ':' is serial settings, so "/dev/ttyUSB0:115200" gives
    // "/dev/ttyUSB0".
    const size_t colon = serial.find(':');
    return colon == std::string::npos ? serial : serial.substr(0, colon);
}

// The same controller reached the same way.
std::string Identity(const Invocation& inv) {
    // Serial lines compare by canonical port alone, so "serial COM3:9600" and "serial COM3:115200"
    // clash as one controller. Other links compare by their ConnectionText.
    if (inv.link == LinkKind::Serial) {
        const std::string port = PortOf(inv.serial);
        // Two paths of one device (a link and its target) are one port.
        return "serial " + CanonicalPortName(port);
    }
    return ConnectionText(inv);
}

// The controller as the list names it, for messages: the port as written, not its canonical
// form (which differs between systems).
std::string Written(const Invocation& inv) {
    return inv.link == LinkKind::Serial ? "serial " + PortOf(inv.serial) : ConnectionText(inv);
}

bool ValidName(const std::string& name, std::string* why) {
    // Rejecting any leading '.' also covers "." and "..", since names become file names.
    if (name.empty() || name == "." || name == ".." || name[0] == '.') {
        *why = "a name may not be empty or start with '.'";
        return false;
    }
    // Bytes are read as unsigned so that GBK or UTF-8 bytes above 0x7F pass. Only control bytes,
    // DEL, '/' and '\' fail.
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) {
            *why = "a name may not hold '/', '\\' or control characters";
            return false;
        }
    return true;
}

std::string DefaultName(const Invocation& inv) {
    switch (inv.link) {
        case LinkKind::Udp:
            return inv.udpAddress;
        case LinkKind::Serial: {
            const std::string port = PortOf(inv.serial);
            // Only '/' splits the port path: "/dev/ttyUSB0" gives "ttyUSB0", and "COM3" stays
            // "COM3".
            const size_t slash = port.rfind('/');
            return slash == std::string::npos ? port : port.substr(slash + 1);
        }
        case LinkKind::Usb:
            return "usb" + std::to_string(inv.usbIndex);
        case LinkKind::None:
            break;
    }
    return "";
}

}  // namespace

bool SetConnection(const std::string& way, const std::string& address, Invocation* inv,
                   std::string* error) {
    if (way == "udp") {
        unsigned char ip[4];
        if (!ParseIPv4(address, ip)) {
            *error = "'" + address + "' is not an IPv4 address A.B.C.D";
            return false;
        }
        // A first octet of 0, or of 224 and above (the multicast and reserved ranges), is refused
        // as the address of a single controller.
        if (ip[0] == 0 || ip[0] >= 224) {
            *error = address + " is not the address of one controller";
            return false;
        }
        inv->link = LinkKind::Udp;
        inv->udpAddress = address;
        std::copy(ip, ip + 4, inv->udp);
        return true;
    }
    if (way == "serial") {
        // A leading ':' would leave settings with no port, because PortOf takes everything before
        // the first ':'.
        if (address.empty() || address[0] == ':') {
            *error = "a serial connection needs a port name";
            return false;
        }
        inv->link = LinkKind::Serial;
        inv->serial = address;
        return true;
    }
    if (way == "usb") {
        char* end = nullptr;
        // errno is cleared so that an overflow reported by strtol can be told from a stale value.
        // end must reach the NUL, so "3x" fails. The upper bound keeps the cast to int exact.
        errno = 0;
        const long index = std::strtol(address.c_str(), &end, 10);
        if (address.empty() || *end != '\0' || errno != 0 || index < 0 || index > 1000000) {
            *error = "'" + address + "' is not a USB device index";
            return false;
        }
        inv->link = LinkKind::Usb;
        inv->usbIndex = static_cast<int>(index);
        return true;
    }
    *error = "'" + way + "' is not a way to a controller (udp, serial or usb)";
    return false;
}

bool ParseConnectionWord(const std::string& word, Invocation* inv, std::string* error) {
    const size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    const std::string way = word.substr(0, colon);
    if (way != "udp" && way != "serial" && way != "usb") return false;
    // The connection is set on a copy, so inv is unchanged when a bad address throws UsageError. A
    // word with an unknown way has already returned false without touching it.
    Invocation copy = *inv;
    if (!SetConnection(way, word.substr(colon + 1), &copy, error)) throw UsageError(*error);
    *inv = copy;
    return true;
}

std::string ConnectionText(const Invocation& inv) {
    switch (inv.link) {
        case LinkKind::Udp:
            return "udp " + inv.udpAddress;
        case LinkKind::Serial:
            return "serial " + inv.serial;
        case LinkKind::Usb:
            return "usb " + std::to_string(inv.usbIndex);
        case LinkKind::None:
            break;
    }
    return "none";
}

std::vector<FleetTarget> ParseFleetList(const std::string& text, const Invocation& base) {
    std::vector<FleetTarget> targets;
    std::map<std::string, int> byController, byName;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Removing a trailing '\r' lets LIST files with CRLF line ends parse like LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto fail = [&](const std::string& why) {
            throw UsageError("LIST line " + std::to_string(number) + ": " + why, "fleet");
        };
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // A line is a comment only when its first word starts with '#'. A '#' later on the line
        // counts as an unknown option and fails.
        if (w.empty() || w[0][0] == '#') continue;
        if (w.size() < 2) fail("'" + line + "' names no address (udp A.B.C.D, serial PORT, usb N)");
        FleetTarget t;
        t.line = number;
        t.inv = base;
        // Each target keeps base's key and options, but none of its command words.
        t.inv.words.clear();
        std::string error;
        if (!SetConnection(w[0], w[1], &t.inv, &error)) fail(error);
        bool named = false, keyed = false;
        for (size_t i = 2; i < w.size(); ++i) {
            // A second name= or key= fails the named or keyed guard and falls to the error branch,
            // so each can appear at most once.
            if (w[i].rfind("name=", 0) == 0 && !named) {
                t.name = w[i].substr(5);
                named = true;
                if (t.name.empty()) fail("name= needs a name");
            } else if (w[i].rfind("key=", 0) == 0 && !keyed) {
                t.inv.key = w[i].substr(4);
                keyed = true;
            } else {
                fail("'" + w[i] + "' is neither name=NAME nor key=KEY (each at most once)");
            }
        }
        if (t.name.empty()) t.name = DefaultName(t.inv);
        if (!ValidName(t.name, &error)) fail(error);
        const std::string id = Identity(t.inv);
        // Both maps hold the first line of each controller and of each name, so the error points
        // to the earlier line. A line enters the maps only after both checks pass.
        if (auto it = byController.find(id); it != byController.end())
            fail(Written(t.inv) + " is listed on line " + std::to_string(it->second) + " already");
        if (auto it = byName.find(t.name); it != byName.end())
            fail("the name '" + t.name + "' is used on line " + std::to_string(it->second) +
                 " already");
        byController.emplace(id, number);
        byName.emplace(t.name, number);
        targets.push_back(std::move(t));
    }
    if (targets.empty()) throw UsageError("LIST names no controller", "fleet");
    return targets;
}

}  // namespace kvsh
