/*
 * Implements kvsh snapshot and kvsh diff. ReadController opens a Session and wraps its handle in
 * CWatchedSource, so each read that the snapshot reader makes runs under the session's watchdog.
 * It shows progress on a terminal and turns a failed read into a Failure whose exit code depends
 * on the command. Snapshot files are read under a size cap and parsed as text. diff resolves each
 * argument to a file or a controller and exits 0 or kExitDiffers.
 */
#include "snapshot_cmd.h"

#include <cstdio>
#include <optional>

#include "base/atomic_file.h"
#include "fleet_list.h"
#include "link_snapshot_source.h"
#include "output.h"
#include "session.h"
#include "snapshot/snapshot_diff.h"
#include "snapshot/snapshot_json.h"
#include "snapshot/snapshot_text.h"
#include "terminal_os.h"

namespace kvsh {

using kvs::snap::ReadStatus;

namespace {

// A snapshot file is text of one line per fact; far below this even for a large plant.
constexpr size_t kMaxSnapshotBytes = 256u << 20;

// Every request of the reading under the session's watchdog.
class CWatchedSource : public CLinkSnapshotSource {
  public:
    explicit CWatchedSource(Session& s) : CLinkSnapshotSource(s.Handle()), m_s(s) {}
    ReadStatus ReadTree(std::vector<kvs::snap::TreeType>* t) override {
        // Call's default libraryWait of 10 s means each request is bounded by --timeout plus the
        // watchdog's slack.
        return m_s.Call("snapshot", [&] { return CLinkSnapshotSource::ReadTree(t); });
    }
    ReadStatus ReadAttributes(const std::string& c,
                              std::vector<kvs::snap::AttributeInfo>* out) override {
        return m_s.Call("snapshot", [&] { return CLinkSnapshotSource::ReadAttributes(c, out); });
    }
    ReadStatus ReadSlots(const std::string& c,
                         std::vector<kvs::snap::AttributeInfo>* out) override {
        return m_s.Call("snapshot", [&] { return CLinkSnapshotSource::ReadSlots(c, out); });
    }
    ReadStatus ReadLink(const std::string& c, const std::string& s, std::string* out) override {
        return m_s.Call("snapshot", [&] { return CLinkSnapshotSource::ReadLink(c, s, out); });
    }
    ReadStatus ReadValue(const std::string& c, const std::string& a, std::string* out) override {
        return m_s.Call("snapshot", [&] { return CLinkSnapshotSource::ReadValue(c, a, out); });
    }

  private:
    Session& m_s;
};

// "12/241 components" on a terminal, overwritten in place; nothing elsewhere.
class ReadProgress {
  public:
    // Whether stderr is a terminal is asked once; off a terminal every update is dropped.
    explicit ReadProgress(const std::string& what) : m_what(what), m_tty(StderrIsTerminal()) {}
    ~ReadProgress() {
        // Ends the overwritten line so later stderr output starts on a line of its own.
        if (m_shown) std::fputc('\n', stderr);
    }
    void operator()(size_t done, size_t total) {
        if (!m_tty) return;
        // The leading carriage return writes each count over the previous one.
        std::fprintf(stderr, "\r%s: %zu/%zu components", m_what.c_str(), done, total);
        std::fflush(stderr);
        m_shown = true;
    }

  private:
    std::string m_what;
    bool m_tty;
    bool m_shown = false;
};

// Reads the controller of inv. A failure of the reading ends kvsh with status code (snapshot:
// 1 for a refusal, 3 for no answer; diff: 3 for both, since its 1 means "differences").
kvs::snap::Snapshot ReadController(const Invocation& inv, const std::string& command,
                                   const std::string& where, bool refusalIsOne) {
    Session s(inv, command);
    CWatchedSource source(s);
    kvs::snap::SnapshotRead r;
    {
        ReadProgress progress(where);
        r = kvs::snap::ReadSnapshot(source, std::ref(progress));
    }
    if (r.status == ReadStatus::kDone) return std::move(r.snapshot);
    // kMalformed counts as answered, like kRefused; any other failing status is treated as no
    // answer.
    const bool answered = r.status == ReadStatus::kRefused || r.status == ReadStatus::kMalformed;
    throw Failure(
        answered && refusalIsOne ? kExitRefused : kExitNoAnswer,
        command + ": " + where + ": " + r.failed + ": " + kvs::snap::ReadStatusText(r.status));
}

}  // namespace

// No Session or watchdog here: the caller's handle is read as it is, and the result is returned
// rather than thrown.
kvs::snap::SnapshotRead ReadControllerSnapshot(
    KVS_HANDLE handle, const std::function<void(size_t done, size_t total)>& progress) {
    CLinkSnapshotSource source(handle);
    return kvs::snap::ReadSnapshot(source, progress);
}

kvs::snap::Snapshot ReadSnapshotFile(const std::string& path) {
    std::string text, error;
    // The size cap refuses an oversized file before any parsing.
    if (!kvs::ReadRegularFile(path, kMaxSnapshotBytes, &text, &error))
        throw Failure(kExitUsage, error);
    kvs::snap::Snapshot snapshot;
    kvs::snap::TextError bad;
    if (!kvs::snap::ReadText(text, &snapshot, &bad))
        throw Failure(kExitUsage, path + ": " + bad.What());
    return snapshot;
}

int CmdSnapshot(const Invocation& inv, const std::vector<std::string>& w) {
    // w[0] is the command word; w[1], when present, is the output path.
    if (w.size() > 2) throw UsageError("too many arguments", "snapshot");
    const kvs::snap::Snapshot snapshot = ReadController(inv, "snapshot", ConnectionText(inv), true);
    // A newline is appended to the JSON text; WriteText's result is written unchanged.
    const std::string out = inv.json ? JsonText(kvs::snap::SnapshotToJson(snapshot)) + "\n"
                                     : kvs::snap::WriteText(snapshot);
    if (w.size() == 2) {
        std::string error;
        // A failure to write the file exits with kExitUsage, like a bad argument.
        if (!kvs::WriteFileAtomically(w[1], out.data(), out.size(), &error))
            throw Failure(kExitUsage, "snapshot: " + error);
    } else {
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    return kExitOk;
}

int CmdDiff(const Invocation& inv, const std::vector<std::string>& w) {
    if (w.size() != 3)
        throw UsageError(w.size() < 3 ? "missing arguments" : "too many arguments", "diff");
    // Which side is a controller: files are read (and refused) before any link is opened.
    std::optional<Invocation> device[2];
    kvs::snap::Snapshot side[2];
    for (int i = 0; i < 2; ++i) {
        const std::string& a = w[1 + i];
        Invocation d = inv;
        std::string error;
        // '-' reuses the command line's own connection; if both sides are '-', that controller is
        // read twice.
        if (a == "-") {
            if (inv.link == LinkKind::None)
                throw UsageError(
                    "'-' stands for the controller of --udp, --serial or --usb, and "
                    "none was given",
                    "diff");
            device[i] = d;
        } else if (ParseConnectionWord(a, &d, &error)) {
            device[i] = d;
        } else {
            side[i] = ReadSnapshotFile(a);
        }
    }
    for (int i = 0; i < 2; ++i)
        if (device[i])
            side[i] = ReadController(*device[i], "diff", ConnectionText(*device[i]), false);
    kvs::snap::DiffOptions options;
    options.includeVolatile = inv.includeVolatile;
    const kvs::snap::SnapshotDiff diff = kvs::snap::Diff(side[0], side[1], options);
    if (inv.json) {
        PrintJson(kvs::snap::DiffToJson(diff));
    } else {
        const std::string text = kvs::snap::FormatDiff(diff);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    // Exits 0 for identical snapshots and kExitDiffers otherwise, for JSON and text output alike.
    return diff.Empty() ? kExitOk : kExitDiffers;
}

}  // namespace kvsh
