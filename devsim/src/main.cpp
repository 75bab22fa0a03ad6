// kvs-devsim: the simulated controller as a program. Answers on UDP (127.0.0.1:30001 unless
// told otherwise) and optionally on a pseudo terminal until it is told to stop (stop_os.h).
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "devsim/device.h"
#include "devsim/usb_controller.h"
#include "stop_os.h"

namespace {

// Prints the option summary to the given stream: main sends it to stdout for -h (exit 0) and to
// stderr for any usage error (exit 2).
void Usage(FILE* out) {
    std::fprintf(
        out,
        "usage: kvs-devsim [options]\n"
        "  --udp ADDR:PORT     answer UDP on ADDR:PORT (default 127.0.0.1:30001)\n"
        "  --no-udp            no UDP\n"
        "  --pty               answer on a pseudo terminal (prints its path)\n"
        "  --pty-link PATH     keep a symbolic link to the pseudo terminal at PATH "
        "(implies --pty)\n"
        "  --baud N            the pseudo terminal sends and reads at N baud, ten bits\n"
        "                      per byte (default: unpaced)\n"
        "  --usb PATH          plug in as a simulated USB controller at socket PATH\n"
        "                      (hosts reach it with KVSH_USB_SIM=PATH)\n"
        "  --load FILE         start with the configuration of a .kvs file\n"
        "  --demo              start with the demo configuration (default)\n"
        "  --demo-large        start with 120 components and 120 links\n"
        "  --empty             start with an empty configuration\n"
        "  --key KEY           the access key (default 62719405)\n"
        "  --flash GEOMETRY    flash geometry (default P=100,C=20000,B=1000,N=20,)\n"
        "  --faults LIST       e.g. "
        "drop=0.2,delay=300,spike=0.01,spikedelay=300,dup=0.1,corrupt=0.1,junk=0.1,\n"
        "                      malformed=0.1,silent (spike: a reply held back spikedelay ms;\n"
        "                      cmd=N: only replies to command N)\n"
        "  --seed N            seed of the fault dice (default 1)\n"
        "  --tick MS           work loop period in milliseconds (default 10)\n"
        "  --run               start the work loop at once\n"
        "  --event-rate N      send N monitor events a second (the watched attributes'\n"
        "                      in turn, or synthetic ones with --event-attr)\n"
        "  --event-attr C.A    the flood's events name attribute A of component C and\n"
        "                      carry a running count\n"
        "  -v, --verbose       log every request and reply\n"
        "  -h, --help          this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    // The long-option codes start at 256, above any character value, so getopt_long can never
    // confuse them with the short options 'v' and 'h', which come back as their own characters.
    enum {
        kUdp = 256,
        kNoUdp,
        kPty,
        kPtyLink,
        kLoad,
        kDemo,
        kDemoLarge,
        kEmpty,
        kKey,
        kFlash,
        kFaults,
        kSeed,
        kTick,
        kRun,
        kUsb,
        kBaud,
        kEventRate,
        kEventAttr
    };
    // getopt_long needs the all-zero entry to find the table's end; each long option returns its
    // enum code, or 'v' and 'h' for the two that share short forms.
    static const option kLong[] = {
        {"udp", required_argument, nullptr, kUdp},
        {"no-udp", no_argument, nullptr, kNoUdp},
        {"pty", no_argument, nullptr, kPty},
        {"pty-link", required_argument, nullptr, kPtyLink},
        {"load", required_argument, nullptr, kLoad},
        {"demo", no_argument, nullptr, kDemo},
        {"demo-large", no_argument, nullptr, kDemoLarge},
        {"empty", no_argument, nullptr, kEmpty},
        {"key", required_argument, nullptr, kKey},
        {"flash", required_argument, nullptr, kFlash},
        {"faults", required_argument, nullptr, kFaults},
        {"seed", required_argument, nullptr, kSeed},
        {"tick", required_argument, nullptr, kTick},
        {"run", no_argument, nullptr, kRun},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"usb", required_argument, nullptr, kUsb},
        {"baud", required_argument, nullptr, kBaud},
        {"event-rate", required_argument, nullptr, kEventRate},
        {"event-attr", required_argument, nullptr, kEventAttr},
        {nullptr, 0, nullptr, 0},
    };
    // Options are only collected here. Nothing is started until every option has been checked, so
    // a bad argument anywhere exits with code 2 before any socket, terminal or device exists.
    std::string udp = "127.0.0.1:30001", load, pty_link, fault_text, usb_path, event_attr;
    int event_rate = 0;
    // --demo, --demo-large and --empty each set both empty and large, so the last of them wins;
    // --load, when given, overrides all three further down.
    bool use_udp = true, use_pty = false, empty = false, large = false, verbose = false,
         run = false;
    devsim::Options options;
    int c;
    while ((c = getopt_long(argc, argv, "vh", kLong, nullptr)) != -1) {
        switch (c) {
            case kUdp:
                udp = optarg;
                break;
            case kNoUdp:
                use_udp = false;
                break;
            case kPty:
                use_pty = true;
                break;
            // A link needs a pseudo terminal to point at, so --pty-link turns --pty on as well.
            case kPtyLink:
                use_pty = true;
                pty_link = optarg;
                break;
            case kLoad:
                load = optarg;
                break;
            case kDemo:
                empty = large = false;
                break;
            case kDemoLarge:
                empty = false;
                large = true;
                break;
            case kEmpty:
                empty = true;
                large = false;
                break;
            case kKey:
                options.key = optarg;
                // The startup parameters keep the key in 8 characters.
                if (options.key.empty() || options.key.size() > 8) {
                    std::fprintf(stderr, "kvs-devsim: the key has 1 to 8 characters\n");
                    return 2;
                }
                break;
            case kFlash:
                options.flash_geometry = optarg;
                break;
            case kFaults:
                fault_text = optarg;
                break;
            case kSeed:
                // strtoull reads the leading decimal digits and ignores the rest; text without
                // digits gives seed 0.
                options.random_seed = std::strtoull(optarg, nullptr, 10);
                break;
            case kTick:
                // atoi gives 0 for text that is not a number, and std::max lifts 0 or a negative
                // value to 1, so the work loop period is never below 1 ms.
                options.tick_ms = std::max(1, std::atoi(optarg));
                break;
            case kRun:
                run = true;
                break;
            case kUsb:
                usb_path = optarg;
                break;
            case kBaud: {
                char* end = nullptr;
                long baud = std::strtol(optarg, &end, 10);
                // Only a whole decimal number from 1 to 100000000 passes: "9600" is accepted, ""
                // fails the first test, "96k" leaves end on 'k', and "0" fails the range.
                if (*optarg == '\0' || *end != '\0' || baud < 1 || baud > 100000000) {
                    std::fprintf(stderr, "kvs-devsim: --baud wants a rate in baud, got %s\n",
                                 optarg);
                    return 2;
                }
                options.pty_baud = static_cast<int>(baud);
                break;
            }
            case kEventRate: {
                char* end = nullptr;
                long rate = std::strtol(optarg, &end, 10);
                // The same whole-number check as --baud, with the upper bound taken from
                // Device::kMaxEventRate.
                if (*optarg == '\0' || *end != '\0' || rate < 1 ||
                    rate > devsim::Device::kMaxEventRate) {
                    std::fprintf(stderr,
                                 "kvs-devsim: --event-rate wants 1 to %d events a second, got %s\n",
                                 devsim::Device::kMaxEventRate, optarg);
                    return 2;
                }
                event_rate = static_cast<int>(rate);
                break;
            }
            case kEventAttr:
                event_attr = optarg;
                break;
            case 'v':
                verbose = true;
                break;
            case 'h':
                Usage(stdout);
                return 0;
            default:
                Usage(stderr);
                return 2;
        }
    }
    // Positional arguments are refused. --event-attr only names the events of a flood, so without
    // --event-rate it has nothing to apply to and is refused too.
    if (optind < argc || (!event_attr.empty() && event_rate == 0)) {
        Usage(stderr);
        return 2;
    }
    devsim::Faults faults;
    std::string error;
    // Without --faults the default-constructed Faults is used; a parse error exits with code 2
    // like the other option errors.
    if (!fault_text.empty() && !devsim::Faults::Parse(fault_text, &faults, &error)) {
        std::fprintf(stderr, "kvs-devsim: %s\n", error.c_str());
        return 2;
    }
    size_t colon = udp.rfind(':');
    int port = colon == std::string::npos ? -1 : std::atoi(udp.c_str() + colon + 1);
    // The address is only checked when UDP is on, so --no-udp accepts any --udp text.
    if (use_udp && (colon == std::string::npos || port < 0 || port > 65535)) {
        std::fprintf(stderr, "kvs-devsim: --udp wants ADDR:PORT, got %s\n", udp.c_str());
        return 2;
    }

    // stop_os.h requires this before any thread starts. The device and transports below may start
    // threads, and on POSIX those inherit the signal mask set here.
    devsim::PrepareStopRequests();

    std::unique_ptr<devsim::Device> device;
    // --load takes precedence over the configuration flags. The file is read whole in binary mode
    // and parsed. Read and parse failures exit with code 1, which sets them apart from the usage
    // errors' 2.
    if (!load.empty()) {
        std::ifstream f(load, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "kvs-devsim: cannot read %s\n", load.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << f.rdbuf();
        device = devsim::Device::CreateFromText(ss.str(), options, &error);
        if (!device) {
            std::fprintf(stderr, "kvs-devsim: %s: %s\n", load.c_str(), error.c_str());
            return 1;
        }
    } else {
        device = empty   ? devsim::Device::CreateEmpty(options)
                 : large ? devsim::Device::CreateLargeDemo(options)
                         : devsim::Device::CreateDemo(options);
    }
    // Static so the logging lambda can use it without a capture. Log lines may come from more than
    // one thread, and the lock keeps each line whole on stderr.
    static std::mutex out_mu;
    if (verbose)
        device->SetLog([](const std::string& line) {
            std::lock_guard<std::mutex> lock(out_mu);
            std::fprintf(stderr, "kvs-devsim: %s\n", line.c_str());
        });
    // Faults and the event flood are configured before any transport starts answering.
    device->SetFaults(faults);
    if (event_rate > 0 && !device->SetEventFlood(event_rate, event_attr, &error)) {
        std::fprintf(stderr, "kvs-devsim: --event-attr: %s\n", error.c_str());
        return 2;
    }
    if (use_udp) {
        // The port was checked above to lie in 0 to 65535, so the cast keeps its value.
        if (!device->StartUdp(udp.substr(0, colon), static_cast<uint16_t>(port), &error)) {
            std::fprintf(stderr, "kvs-devsim: %s\n", error.c_str());
            return 1;
        }
        // The port printed is read back from the device with UdpPort(), not taken from the option
        // text.
        std::printf("udp %s:%u\n", udp.substr(0, colon).c_str(), device->UdpPort());
    }
    if (use_pty) {
        // StartPty returns the terminal's path, or an empty string with *error set when it fails.
        std::string path = device->StartPty(pty_link, &error);
        if (path.empty()) {
            std::fprintf(stderr, "kvs-devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("pty %s\n", path.c_str());
        if (!pty_link.empty()) std::printf("link %s\n", pty_link.c_str());
    }
    std::unique_ptr<devsim::UsbController> usb;
    if (!usb_path.empty()) {
        // The controller takes the device by reference, so it is reset before the device is
        // stopped at shutdown.
        usb = std::make_unique<devsim::UsbController>(*device, usb_path);
        if (!usb->Plug(&error)) {
            std::fprintf(stderr, "kvs-devsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("usb %s\n", usb_path.c_str());
    }
    // --run writes the manager's run-state attribute, as a host would, once every transport is up.
    if (run) device->SetValue("组件管理器", "运行状态", "true");
    // Every "udp", "pty", "link" and "usb" line is pushed out before the blocking wait, so a
    // reader on a pipe sees them now and not at exit.
    std::fflush(stdout);
    const char* why = devsim::WaitForStopRequest();
    // The USB controller is released first, while the device it refers to is still running, and
    // only then is the device stopped.
    usb.reset();
    device->Stop();
    std::fprintf(stderr, "kvs-devsim: stopped (%s)\n", why);
    return 0;
}
