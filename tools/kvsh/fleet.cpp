/*
 * Runs one parsed command on every controller of a LIST file and keeps a JSON report of the run.
 * CmdFleet parses the command, reads the list, works out each target's key byte and prepares the
 * output folders. With --resume, it carries over the entries that an earlier report shows done.
 * CFleetReport then holds one pending entry per list line. Pending targets are grouped by key
 * byte, and the process key is set once per group. Worker threads take indices from a shared
 * counter and hand each RunFleetJob result to CFleetReport::Finish, while the main thread polls
 * for Ctrl-C and stops the jobs through CStopBoard.
 */
#include "fleet.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/atomic_file.h"
#include "fleet_job.h"
#include "fleet_list.h"
#include "output.h"
#include "session.h"
#include "terminal_os.h"

namespace kvsh {

namespace {

// Upper bounds on the bytes read from the LIST file and from a --resume report.
constexpr size_t kMaxListBytes = 1u << 20;
constexpr size_t kMaxReportBytes = 64u << 20;
// Report path used when neither --report nor --resume names one.
constexpr const char* kDefaultReport = "fleet-report.json";

// Atomic because the callback handed to CInterruptGuard stores it while the main thread's wait
// loop reads it.
std::atomic<bool> g_interrupted{false};
void OnFleetInterrupt() { g_interrupted.store(true); }

// A controller's identity in a report, for example "a" and "b" give "a\nb"; an entry counts as
// done only when both name and connection match, so a renamed or reconnected controller runs
// again.
std::string DoneKey(const std::string& name, const std::string& connection) {
    return name + "\n" + connection;
}

// The error is dropped, so a path that cannot be examined counts as not being a folder.
bool IsDirectory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// The folders and files of the command, checked (and a missing output folder made) before any
// controller is touched.
void PrepareFiles(FleetCommand& c, const Invocation& inv) {
    using K = FleetCommand::Kind;
    // Snapshot and backup write into c.path; create_directory makes only the last level, so a
    // missing parent folder ends the run with a usage exit.
    if (c.kind == K::kSnapshot || c.kind == K::kBackup) {
        std::error_code made;
        if (!IsDirectory(c.path) && !std::filesystem::create_directory(c.path, made))
            throw Failure(kExitUsage, "fleet: cannot make the folder " + c.path);
        if (!IsWritableFolder(c.path))
            throw Failure(kExitUsage, "fleet: " + c.path + " is not a folder that can be written");
    }
    if (c.kind == K::kUpgrade) {
        if (!IsReadableRegularFile(c.path))
            throw Failure(kExitUsage, "fleet: cannot read " + c.path);
        // Backup folder by precedence: --backup-dir, else the image's folder, else ".". For
        // example "fw/new.bin" gives "fw", "/new.bin" gives "/" (slash at 0 keeps one character)
        // and "new.bin" gives ".".
        const size_t slash = c.path.rfind('/');
        c.backupDir = !inv.backupDir.empty()       ? inv.backupDir
                      : slash == std::string::npos ? std::string(".")
                                                   : c.path.substr(0, slash == 0 ? 1 : slash);
        if (!IsWritableFolder(c.backupDir))
            throw Failure(kExitUsage, "fleet: the backups cannot be written into " + c.backupDir);
    }
}

// The report: one entry per LIST line, written whole after every controller that finishes,
// so that an interrupted run leaves a report that --resume can continue from. Any thread.
class CFleetReport {
  public:
    // Entries are added in list order, so index i of "controllers" is always the entry of list
    // line i, which Finish relies on.
    CFleetReport(std::string path, const FleetCommand& c, const std::string& list, int jobs,
                 bool json)
        : m_path(std::move(path)), m_json(json) {
        m_report["command"] = c.text;
        m_report["list"] = list;
        m_report["jobs"] = jobs;
        m_report["controllers"] = Json::Value(Json::arrayValue);
    }

    // Not locked: CmdFleet calls it only before any worker thread starts.
    void Add(Json::Value entry) { m_report["controllers"].append(std::move(entry)); }
    // Counts pending entries too, so it is the N of the "[k/N]" progress lines.
    size_t Size() const { return m_report["controllers"].size(); }

    // Stores a finished controller's entry, prints its line and writes the report.
    void Finish(Json::ArrayIndex i, const Json::Value& entry, bool earlier) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_report["controllers"][i] = entry;
        ++m_finished;
        Print(entry, earlier);
        Write();
    }

    // Writes the report; a report that cannot be written is said once, and the run goes on.
    void Write() {
        // The whole report is rewritten each time, not just the new entry; m_writeFailed only
        // limits the message to once, later writes are still tried, and a later success does not
        // clear it.
        const std::string text = JsonText(m_report) + "\n";
        std::string error;
        if (!kvs::WriteFileAtomically(m_path, text.data(), text.size(), &error) && !m_writeFailed) {
            m_writeFailed = true;
            std::fprintf(stderr, "kvsh: fleet: the report cannot be written: %s\n", error.c_str());
        }
    }

    const Json::Value& Report() const { return m_report; }
    bool WriteFailed() const { return m_writeFailed; }

  private:
    // Prints a line such as "[3/10] press (udp...): done in 4.2 s: out/press.fw"; under --json it
    // goes to stderr so stdout carries only the JSON.
    void Print(const Json::Value& e, bool earlier) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", e["seconds"].asDouble());
        // m_finished is raised before Print, so the first finished controller shows as [1/N].
        std::string line = "[" + std::to_string(m_finished) + "/" + std::to_string(Size()) + "] " +
                           e["name"].asString() + " (" + e["connection"].asString() + "): ";
        const std::string result = e["result"].asString();
        if (earlier) {
            line += "done earlier (skipped)";
        } else if (result == "done") {
            line += "done in " + std::string(time);
            if (e.isMember("file")) line += ": " + e["file"].asString();
            // get with a default, since only jobs that restored the run state carry this member.
            if (e.get("run-state-restored", false).asBool()) line += " (run state restored)";
        } else {
            line += result + " after " + std::string(time) + ": ";
            if (!e["request"].asString().empty()) line += e["request"].asString() + ": ";
            line += e["error"].asString();
        }
        std::FILE* out = m_json ? stderr : stdout;
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    }

    std::string m_path;
    bool m_json;
    std::mutex m_mutex;
    Json::Value m_report{Json::objectValue};
    size_t m_finished = 0;
    bool m_writeFailed = false;
};

}  // namespace

// Only entries whose result is "done" are returned; failed, stopped and pending ones run again on
// resume.
std::set<std::string> DoneInReport(const Json::Value& report, const std::string& command) {
    if (!report.isObject() || !report["controllers"].isArray() || !report["command"].isString())
        throw UsageError("the --resume file is not a fleet report", "fleet");
    if (report["command"].asString() != command)
        throw UsageError("the --resume report is of '" + report["command"].asString() +
                             "', not of '" + command + "'",
                         "fleet");
    std::set<std::string> done;
    for (const Json::Value& e : report["controllers"])
        if (e.isObject() && e["result"] == "done")
            done.insert(DoneKey(e["name"].asString(), e["connection"].asString()));
    return done;
}

// w[1] is the LIST file and w[2] onward the command words, so at least one command word is
// required.
int CmdFleet(const Invocation& inv, const std::vector<std::string>& w) {
    if (w.size() < 3) throw UsageError("missing arguments", "fleet");
    FleetCommand command = ParseFleetCommand(std::vector<std::string>(w.begin() + 2, w.end()));
    std::string listText, error;
    if (!kvs::ReadRegularFile(w[1], kMaxListBytes, &listText, &error))
        throw Failure(kExitUsage, "fleet: " + error);
    const std::vector<FleetTarget> targets = ParseFleetList(listText, inv);
    std::vector<unsigned> keyBytes;
    // keyBytes is indexed like targets, so pending indices can be grouped by it below.
    for (const FleetTarget& t : targets) keyBytes.push_back(KeyByte(Gbk(t.inv.key)));
    // Folder and file problems end the run before any link is opened.
    PrepareFiles(command, inv);

    // Without --report, a resumed run writes over the report it resumes from.
    const std::string path = !inv.report.empty()   ? inv.report
                             : !inv.resume.empty() ? inv.resume
                                                   : kDefaultReport;
    std::set<std::string> done;
    std::map<std::string, Json::Value> earlier;
    if (!inv.resume.empty()) {
        std::string text;
        if (!kvs::ReadRegularFile(inv.resume, kMaxReportBytes, &text, &error))
            throw Failure(kExitUsage, "fleet: " + error);
        Json::Value old;
        std::string why;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &old, &why))
            throw UsageError("the --resume file is not a fleet report (" + why + ")", "fleet");
        done = DoneInReport(old, command.text);
        // Every old entry is kept by key, a later duplicate replacing an earlier one; only keys in
        // done are looked up below.
        for (const Json::Value& e : old["controllers"])
            earlier[DoneKey(e["name"].asString(), e["connection"].asString())] = e;
    }

    CFleetReport report(path, command, w[1], inv.jobs, inv.json);
    std::vector<size_t> pending;
    for (size_t i = 0; i < targets.size(); ++i) {
        Json::Value e(Json::objectValue);
        e["name"] = targets[i].name;
        e["connection"] = ConnectionText(targets[i].inv);
        e["line"] = targets[i].line;
        e["result"] = "pending";
        report.Add(e);
        if (!done.count(DoneKey(targets[i].name, ConnectionText(targets[i].inv))))
            pending.push_back(i);
    }
    // Carried-over entries are finished first, so the progress count of new jobs starts after
    // them.
    for (size_t i = 0; i < targets.size(); ++i) {
        const std::string key = DoneKey(targets[i].name, ConnectionText(targets[i].inv));
        if (done.count(key)) report.Finish(static_cast<Json::ArrayIndex>(i), earlier[key], true);
    }
    // Written before any job starts, so a report with every entry present exists from the
    // beginning of the run.
    report.Write();

    g_interrupted.store(false);
    // optional so the guard can be removed before the summary is printed.
    std::optional<CInterruptGuard> interrupts(std::in_place, OnFleetInterrupt);

    // The key byte is one for the whole process: controllers of one key byte run together,
    // and the byte changes only between such groups, while no request is under way.
    std::map<unsigned, std::vector<size_t>> groups;
    // std::map orders the groups by key byte ascending; within a group, targets keep list order.
    for (size_t i : pending) groups[keyBytes[i]].push_back(i);
    CStopBoard stop;
    for (const auto& [keyByte, members] : groups) {
        // Members share only the key byte, not necessarily the key text, and any member's key sets
        // the same byte.
        KVSGetKey(Gbk(targets[members[0]].inv.key).c_str());
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        // No more threads than members: 2 members with --jobs 8 start 2 workers.
        int running = std::min<int>(inv.jobs, static_cast<int>(members.size()));
        std::vector<std::thread> workers;
        for (int j = 0, n = running; j < n; ++j)
            workers.emplace_back([&] {
                // fetch_add hands each member index to exactly one worker; for example, with 5
                // members and 2 workers, each worker loops until the counter passes 4.
                for (size_t k; (k = next.fetch_add(1)) < members.size();) {
                    const size_t i = members[k];
                    report.Finish(static_cast<Json::ArrayIndex>(i),
                                  RunFleetJob(targets[i], command, stop), false);
                }
                // Decremented under the mutex that the main thread waits on, so the wake-up cannot
                // be missed.
                std::lock_guard<std::mutex> lock(mutex);
                --running;
                finished.notify_all();
            });
        // Ctrl-C is seen here: jobs not yet begun end as stopped, firmware operations stop at
        // their next status update.
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            // The 100 ms timeout lets the interrupt flag be polled even while no worker finishes;
            // StopAll is called only once per board.
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (g_interrupted && !stop.Stopped()) stop.StopAll();
        }
        lock.unlock();
        // Joined only after every worker has left its loop.
        for (std::thread& t : workers) t.join();
    }
    interrupts.reset();

    // Carried-over entries are counted too; a failure is unreachable when its outcome was
    // no-answer or not-sent.
    int doneCount = 0, failed = 0, stopped = 0;
    bool unreachable = false;
    for (const Json::Value& e : report.Report()["controllers"]) {
        const std::string r = e["result"].asString();
        doneCount += r == "done";
        stopped += r == "stopped";
        failed += r == "failed";
        unreachable |= r == "failed" && (e["outcome"] == "no-answer" || e["outcome"] == "not-sent");
    }
    if (inv.json) PrintJson(report.Report());
    std::fprintf(inv.json ? stderr : stdout, "fleet: %d done, %d failed, %d stopped (report %s)\n",
                 doneCount, failed, stopped, path.c_str());
    std::fflush(stdout);
    // Exit precedence: stopped, then unreachable, then refused or other failures, then a report
    // that could not be written.
    if (stopped) return kExitStopped;
    if (unreachable) return kExitNoAnswer;
    if (failed) return kExitRefused;
    return report.WriteFailed() ? kExitUsage : kExitOk;
}

}  // namespace kvsh
