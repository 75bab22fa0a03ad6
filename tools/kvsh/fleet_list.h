// The connections of `kvsh fleet` (a LIST file) and of `kvsh diff` (udp:…, serial:…, usb:…).
#pragma once

#include <string>
#include <vector>

#include "args.h"

namespace kvsh {

// Sets the connection of inv from a way ("udp", "serial", "usb") and its address
// ("A.B.C.D", "PORT[:SETTINGS]", "N"). False and *error when they are not one.
bool SetConnection(const std::string& way, const std::string& address, Invocation* inv,
                   std::string* error);

// A connection given as one word: "udp:A.B.C.D", "serial:PORT[:SETTINGS]" or "usb:N". False
// (and inv untouched) for a word that does not start with one of these ways.
bool ParseConnectionWord(const std::string& word, Invocation* inv, std::string* error);

// The way and address of inv's connection, as a LIST line names them ("udp 127.0.0.2").
std::string ConnectionText(const Invocation& inv);

// One controller of a LIST: its line, its name (files are named after it) and the invocation
// that reaches it (connection, key, and the options of the fleet command).
struct FleetTarget {
    int line = 0;
    std::string name;
    Invocation inv;
};

// Parses a LIST: one controller a line, "udp A.B.C.D", "serial PORT[:SETTINGS]" or "usb N",
// followed by optional "name=NAME" and "key=KEY"; blank lines and lines starting with '#' are
// skipped. base gives the key and the options of lines without their own. The name defaults to
// the address ("127.0.0.2"), the port's file name ("ttyUSB0") or "usbN". Throws UsageError
// naming the first bad line: a line that does not parse, a name that cannot name a file, and a
// second line for a controller or a name already listed.
std::vector<FleetTarget> ParseFleetList(const std::string& text, const Invocation& base);

}  // namespace kvsh
