/*
 * Turns kvsh's argument list into an Invocation and builds the help texts. ParseCommandLine walks
 * the arguments once. Words that do not start with '-', plus "-", negative numbers and everything
 * after "--", are kept in order as the subcommand and its arguments. Each known option fills its
 * field, taking its value after '=' or from the next argument. A malformed or unknown option
 * throws UsageError, and more than one connection option is refused once the walk ends. All help
 * texts come from the single kCommands table, so a command added there appears in the general
 * help, its own help and its short usage.
 */
#include "args.h"

#include <cerrno>
#include <cstdlib>

namespace kvsh {

namespace {

// One command's help. The synopsis follows "kvsh [CONNECTION] ..." in usage lines, the summary is
// its one line in the general list, and the details are extra paragraphs, each line ending in
// '\n'. Details are "" when there is nothing more to say.
struct CommandDoc {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* details;
};

// The table's order is the order of the general help. Names must be unique, because FindCommand
// returns the first match.
const CommandDoc kCommands[] = {
    {"tree", "tree", "list the component types and their instances",
     "Prints every component type of the controller with its instances indented below it.\n"},
    {"attrs", "attrs COMPONENT",
     "show a component's attributes (name, type, flags, role, value, options)",
     "Flags: ro = read-only, shape = shapes the component's box, slot = per-slot flag.\n"
     "Role: in = receive slot, out = send slot.\n"},
    {"get", "get COMPONENT ATTR [ATTR...]", "read attribute values",
     "One attribute prints its value alone; several are read in one batch request and print\n"
     "ATTR=VALUE lines.\n"},
    {"set", "set COMPONENT ATTR VALUE [ATTR VALUE...]", "write attribute values",
     "Waits for the controller's answer; a refused write exits with status 1. Several pairs\n"
     "are written in one batch request.\n"},
    {"add", "add TYPE", "create an instance of a component type; prints its full name", ""},
    {"del", "del COMPONENT", "delete a component", ""},
    {"link", "link RECEIVE_SLOT SEND_SLOT", "link a receive slot to a send slot",
     "Slots are named COMPONENT:SLOT, for example 定时器-1:启动 定时器-2:输出.\n"},
    {"unlink", "unlink RECEIVE_SLOT", "remove the link of a receive slot", ""},
    {"upload", "upload [FILE]", "save the controller's configuration",
     "Without FILE the configuration text goes to standard output (as UTF-8). A FILE receives\n"
     "the controller's text unchanged (GBK, as the program's project files) and is replaced\n"
     "atomically: a failed upload never destroys an existing file.\n"},
    {"download", "download FILE", "replace the controller's configuration with a file",
     "FILE may be GBK (a project file) or UTF-8 (what `kvsh upload` printed).\n"},
    {"run", "run", "start the switch network and the work loop", ""},
    {"stop", "stop", "stop the switch network and the work loop", ""},
    {"restart", "restart", "restart the controller", ""},
    {"flash", "flash save SLOT", "save the running configuration into flash slot 0-5", ""},
    {"settings", "settings show | settings set FIELD=VALUE...",
     "show or change the controller's startup parameters",
     "Fields (values as shown by `settings show`, or the codes in brackets):\n"
     "  device            串口通讯 [0, serial] | USB转串口通讯 [1, usb-serial] | USB口通讯 [2, "
     "usb]\n"
     "                    | UDP口通讯 [3, udp]\n"
     "  slot              startup configuration slot 0-5\n"
     "  baud              9600 | 19200 | 38400 | 115200\n"
     "  data-bits         6 | 7 | 8\n"
     "  stop-bits         1 | 2\n"
     "  parity            无校验 [none] | 奇校验 [odd] | 偶校验 [even]\n"
     "  device-ip, subnet-mask, gateway, remote-server-ip   A.B.C.D\n"
     "  client-port, server-port, modbus-port, server-listen-port   0-65535\n"
     "  key               exactly 8 characters\n"
     "The new parameters take effect when the controller restarts.\n"},
    {"firmware", "firmware backup FILE | firmware upgrade FILE",
     "back up the program flash into a .fw file, or program one and verify it",
     "Shows a progress bar on a terminal and progress lines otherwise. Ctrl-C stops the\n"
     "operation at its next status update (within about a second) and exits with status 130.\n"
     "A stopped or failed upgrade leaves the flash partly programmed. A backup file is only\n"
     "written once every page has been read, and replaces an existing file atomically.\n"},
    {"monitor", "monitor", "print monitor events and device information lines until Ctrl-C",
     "With --json every event is one JSON object on its own line.\n"},
    {"boot", "boot enter|leave|factory|normal",
     "enter or leave the boot loader, or set factory or normal mode",
     "Any answer counts as done; no answer within 500 ms exits with status 3.\n"},
    {"snapshot", "snapshot [FILE]", "the controller's state as canonical text (or JSON)",
     "Every component with its type, rectangle, comment, attribute values and slots, every\n"
     "link, one fact a line in a fixed order (docs/snapshot.md): an unchanged controller gives\n"
     "the same bytes. Values that change by themselves are marked volatile. Without FILE the\n"
     "snapshot goes to standard output; a FILE is replaced atomically. --json writes JSON.\n"},
    {"diff", "diff A B", "what differs between two snapshots (files or controllers)",
     "A and B are each a snapshot file, a controller (udp:A.B.C.D, serial:PORT[:SETTINGS],\n"
     "usb:N) or - for the controller of --udp/--serial/--usb. Prints the components added,\n"
     "removed and changed with their lines, then the moved ones (rectangles and routes).\n"
     "Volatile values are left out unless --volatile is given. Exit status 0: no difference;\n"
     "1: differences; 2: a file that is not a whole snapshot; 3: a controller that could not\n"
     "be read.\n"},
    {"fleet", "fleet LIST COMMAND",
     "carry out a command on every controller of a LIST, several at a time",
     "LIST: one controller a line, `udp A.B.C.D`, `serial PORT[:SETTINGS]` or `usb N`, with\n"
     "optional name=NAME and key=KEY; '#' starts a comment line. COMMAND: snapshot DIR,\n"
     "firmware backup DIR, firmware upgrade FILE, settings show, run, stop, flash save SLOT.\n"
     "  --jobs N           controllers at a time (default 4)\n"
     "  --report FILE      the JSON report (default fleet-report.json; with --resume, REPORT)\n"
     "  --resume REPORT    skip the controllers that REPORT shows done\n"
     "  --backup-dir DIR   where an upgrade backs each controller up first (default: the\n"
     "                     folder of FILE); a controller whose backup failed is not upgraded\n"
     "One line per controller as it finishes; one controller's failure stops no other. Each\n"
     "controller's run state is kept as found (an upgrade stops the work loop while it\n"
     "programs and starts it again). Exit status 0: all done; 1: some failed; 3: some could\n"
     "not be reached; 130: stopped with Ctrl-C.\n"},
    {"usb", "usb list", "list the indexes of the attached USB controllers", ""},
    {"decode", "decode FILE", "print a capture file (see --capture) as text, one line per frame",
     "Each line: time, connection (way#number), direction (-> sent, <- received), command,\n"
     "request number, outcome (answered, no answer, matched, unsolicited, rejected (why), ...),\n"
     "round trip, the decoded fields, the operation (op=), and the checksum state. Received\n"
     "checksums are checked; a sent frame's checksum is salted with the key byte, so it is\n"
     "checked only when the key is given (--key or $KVSH_KEY) and otherwise shows the key\n"
     "byte it implies. With --json every frame is one JSON object on its own line. A damaged\n"
     "file prints what could be read and exits with status 2. Needs no connection.\n"},
    {"help", "help [COMMAND]", "show this help, or the help of one command", ""},
};

// Linear exact-match lookup. An unknown name gives nullptr, which CommandHelp turns into nullopt
// and CommandUsage into the generic usage line.
const CommandDoc* FindCommand(const std::string& name) {
    for (const CommandDoc& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

const char kOptionsHelp[] =
    "Connection (needed by every command that talks to the controller):\n"
    "  --udp A.B.C.D            UDP from local port 30000 to the controller's port 30001\n"
    "  --serial PORT[:SETTINGS] serial port (a path such as /dev/ttyUSB0, or COMn); SETTINGS is\n"
    "                           baud-data-stop-parity, e.g. 9600-8-1-偶校验 (parity 奇校验 odd,\n"
    "                           偶校验 even, anything else none); default 115200-8-1, no parity\n"
    "  --usb INDEX              the USB controller at INDEX (see `kvsh usb list`)\n"
    "  --key KEY                access key (default $KVSH_KEY, else 62719405)\n"
    "  --timeout SECONDS        longest wait for one answer (default 10)\n"
    "  --capture FILE           write every frame of the command's connections, both ways,\n"
    "                           into FILE (pcapng; read it with `kvsh decode` or Wireshark)\n"
    "Output:\n"
    "  --json                   machine-readable output on standard output\n"
    "  --volatile               diff: compare the values marked volatile too\n"
    "  -v, --verbose            print the link library's log lines and, at the end, the\n"
    "                           link's numbers (resends, strays, round trip) on standard error\n"
    "  -h, --help               help\n"
    "  --version                print kvsh's version\n";

const char kExitHelp[] =
    "Exit status: 0 done; 1 the controller refused; 2 usage error or unusable file;\n"
    "3 no connection or no answer in time; 130 stopped with Ctrl-C.\n";

// strtod alone would accept trailing text and out-of-range values. The end check refuses "1.5s",
// errno catches overflow, !(v > 0) rejects zero, negatives and NaN, and the 86400 cap rejects
// infinity. So "0.5" gives 0.5 while "0" and "inf" fail, and *out is written only on success.
bool ParseTimeout(const std::string& text, double* out) {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(v > 0) || v > 86400) return false;
    *out = v;
    return true;
}

// Lets "-5" or "-.5" pass as words, so negative values reach the subcommand. "-v" and "--x" are
// still options.
bool LooksLikeNumber(const std::string& s) {
    return s.size() >= 2 && s[0] == '-' && ((s[1] >= '0' && s[1] <= '9') || s[1] == '.');
}

}  // namespace

bool ParseIPv4(const std::string& text, unsigned char out[4]) {
    unsigned char bytes[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        unsigned value = 0;
        // The three-digit cap keeps value at most 999 before the 255 check. It also makes "0255"
        // stop after "025" and then fail on the missing dot.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == start || value > 255) return false;
        bytes[i] = static_cast<unsigned char>(value);
    }
    if (pos != text.size()) return false;
    // out is written only once all four parts have parsed, so a failure leaves the caller's bytes
    // as they were.
    for (int i = 0; i < 4; ++i) out[i] = bytes[i];
    return true;
}

Invocation ParseCommandLine(const std::vector<std::string>& args, const char* envKey) {
    Invocation inv;
    // The environment key counts only when it is non-null and non-empty. An empty $KVSH_KEY falls
    // back to kDefaultKey and leaves keyGiven false, and a later --key overrides either.
    inv.key = envKey && *envKey ? envKey : kDefaultKey;
    inv.keyGiven = envKey && *envKey;
    // Each connection option overwrites inv.link, so links counts them. More than one, even the
    // same option twice, is refused after the loop, whatever their order.
    int links = 0;
    bool optionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument is also a word. Once "--" has been seen, every later argument is a
        // word, even "--json".
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-" || LooksLikeNumber(a)) {
            inv.words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        // Only long options split at the first '='. "--key=a=b" gives the value "a=b", while
        // "-v=x" is looked up whole and is reported as unknown.
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                hasValue = true;
            }
        }
        // Without "=value", the next argument is consumed whatever it looks like, so "--key
        // --json" takes "--json" as the key. An option given last throws.
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
            return args[++i];
        };
        // Only the "=value" form is refused. A plain word after a flag is left for the words list.
        auto noValue = [&] {
            if (hasValue) throw UsageError("option " + name + " takes no value");
        };
        if (name == "--udp") {
            inv.udpAddress = takeValue();
            if (!ParseIPv4(inv.udpAddress, inv.udp))
                throw UsageError("--udp needs an IPv4 address A.B.C.D, not '" + inv.udpAddress +
                                 "'");
            inv.link = LinkKind::Udp;
            ++links;
        } else if (name == "--serial") {
            inv.serial = takeValue();
            // A value starting with ':' has settings but no port name. The settings text itself is
            // not checked here.
            if (inv.serial.empty() || inv.serial[0] == ':')
                throw UsageError("--serial needs a port name");
            inv.link = LinkKind::Serial;
            ++links;
        } else if (name == "--usb") {
            std::string v = takeValue();
            char* end = nullptr;
            errno = 0;
            long index = std::strtol(v.c_str(), &end, 10);
            // The end-pointer check refuses "" and "2x", and errno refuses overflow. The 0 to
            // 1000000 range keeps the cast to int exact.
            if (v.empty() || *end != '\0' || errno != 0 || index < 0 || index > 1000000)
                throw UsageError("--usb needs a device index (see `kvsh usb list`), not '" + v +
                                 "'");
            inv.usbIndex = static_cast<int>(index);
            inv.link = LinkKind::Usb;
            ++links;
        } else if (name == "--key") {
            inv.key = takeValue();
            inv.keyGiven = true;
        } else if (name == "--capture") {
            inv.capture = takeValue();
            if (inv.capture.empty()) throw UsageError("--capture needs a file name");
        } else if (name == "--timeout") {
            std::string v = takeValue();
            if (!ParseTimeout(v, &inv.timeoutSeconds))
                throw UsageError("--timeout needs a number of seconds above 0, not '" + v + "'");
        } else if (name == "--volatile") {
            noValue();
            inv.includeVolatile = true;
        } else if (name == "--jobs") {
            std::string v = takeValue();
            char* end = nullptr;
            errno = 0;
            long jobs = std::strtol(v.c_str(), &end, 10);
            // The same strict integer parse as --usb, limited to 1 to 64 controllers at a time.
            if (v.empty() || *end != '\0' || errno != 0 || jobs < 1 || jobs > 64)
                throw UsageError("--jobs needs a number from 1 to 64, not '" + v + "'");
            inv.jobs = static_cast<int>(jobs);
            inv.jobsGiven = true;
        } else if (name == "--report" || name == "--resume" || name == "--backup-dir") {
            // The three file options share one rule, a non-empty value. The conditional expression
            // picks which field to assign.
            std::string v = takeValue();
            if (v.empty()) throw UsageError(name + " needs a file name");
            (name == "--report" ? inv.report : name == "--resume" ? inv.resume : inv.backupDir) = v;
        } else if (name == "--json") {
            noValue();
            inv.json = true;
        } else if (name == "-v" || name == "--verbose") {
            noValue();
            inv.verbose = true;
        } else if (name == "-h" || name == "--help") {
            noValue();
            inv.help = true;
        } else if (name == "--version") {
            noValue();
            inv.version = true;
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    // The check runs after the walk, so the same error appears wherever the options stand.
    if (links > 1) throw UsageError("give only one of --udp, --serial and --usb");
    return inv;
}

// Lists the commands in table order, then the options and exit statuses, then a pointer to the
// per-command help.
std::string GeneralHelp() {
    std::string s =
        "usage: kvsh [CONNECTION] [--json] [-v] COMMAND [ARGS...]\n\n"
        "kvsh drives a Korvessa controller from the command line. Texts are UTF-8 on the\n"
        "terminal and GBK on the wire.\n\nCommands:\n";
    // Synopses are padded to column 36 so the summaries line up. "  tree" is padded with spaces,
    // while "  settings show | settings set FIELD=VALUE..." is at least 36 wide, so its summary
    // starts on the next line, indented 36 spaces.
    for (const CommandDoc& c : kCommands) {
        std::string line = "  " + std::string(c.synopsis);
        if (line.size() < 36)
            line.resize(36, ' ');
        else
            line += "\n" + std::string(36, ' ');
        s += line + c.summary + "\n";
    }
    s += "\n";
    s += kOptionsHelp;
    s += "\n";
    s += kExitHelp;
    s += "\n`kvsh help COMMAND` or `kvsh COMMAND --help` shows the help of one command.\n";
    return s;
}

// Unlike GeneralHelp, the summary gets a closing period, and the details appear only when
// non-empty. The options and exit texts follow, but not the closing pointer line.
std::optional<std::string> CommandHelp(const std::string& command) {
    const CommandDoc* c = FindCommand(command);
    if (!c) return std::nullopt;
    std::string s = "usage: kvsh [CONNECTION] [--json] [-v] " + std::string(c->synopsis) + "\n\n" +
                    c->summary + ".\n";
    if (*c->details) s += "\n" + std::string(c->details);
    s += "\n";
    s += kOptionsHelp;
    s += "\n";
    s += kExitHelp;
    return s;
}

// A one-line reminder shown after an error message. An unknown command points to the general help
// instead.
std::string CommandUsage(const std::string& command) {
    const CommandDoc* c = FindCommand(command);
    if (!c) return "usage: kvsh [CONNECTION] [--json] [-v] COMMAND [ARGS...]   (kvsh help)";
    return "usage: kvsh [CONNECTION] [--json] [-v] " + std::string(c->synopsis) + "   (kvsh " +
           c->name + " --help)";
}

// Every value must be followed by ';'. "a;;b;" gives {"a", "", "b"}, "" gives no values, and "a;b"
// gives nullopt because the list was cut after its last ';'. Empty values are kept.
std::optional<std::vector<std::string>> SplitValueList(const std::string& list) {
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t semi = list.find(';', pos);
        if (semi == std::string::npos) return std::nullopt;
        values.push_back(list.substr(pos, semi - pos));
        pos = semi + 1;
    }
    return values;
}

}  // namespace kvsh
