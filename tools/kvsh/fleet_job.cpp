/*
 * Carries out one fleet command on one controller and returns its report entry. CFleetJob::Run
 * chains opening the link, presenting the key, reading the run state and doing the command; each
 * step returns false after recording its failure through Finish, so the chain ends at the first
 * failure. Afterwards the run state is restored if the command changed it, the handle is cleared
 * and the elapsed seconds are stored. Firmware operations register their engine with the shared
 * CStopBoard while they run, so that StopAll can ask them to stop. The file also parses fleet
 * commands, derives the key byte and builds the output paths.
 */
#include "fleet_job.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"
#include "firmware/firmware.h"
#include "firmware/link_flash_device.h"
#include "gbk.h"
#include "kvsh_user.h"
#include "kvsh_vocab.h"
#include "session.h"
#include "settings.h"
#include "snapshot/snapshot_text.h"
#include "snapshot_cmd.h"

namespace kvsh {

namespace {

// Library result codes become report outcome words; any other code gives "", meaning no outcome.
const char* OutcomeName(int result) {
    switch (result) {
        case KVS_RESULT_REFUSED:
            return "refused";
        case KVS_RESULT_NO_ANSWER:
            return "no-answer";
        case KVS_RESULT_MALFORMED:
            return "malformed";
        case KVS_RESULT_NOT_SENT:
            return "not-sent";
        default:
            return "";
    }
}

// Unknown words, including "", give the plain text "failed".
const char* OutcomeText(const std::string& outcome) {
    if (outcome == "refused") return "refused by the controller";
    if (outcome == "no-answer") return "no answer from the controller";
    if (outcome == "malformed") return "malformed answer from the controller";
    if (outcome == "not-sent") return "the request could not be sent";
    return "failed";
}

// kDone maps to "", as no failure outcome applies.
std::string ReadStatusOutcome(kvs::snap::ReadStatus s) {
    switch (s) {
        case kvs::snap::ReadStatus::kRefused:
            return "refused";
        case kvs::snap::ReadStatus::kNoAnswer:
            return "no-answer";
        case kvs::snap::ReadStatus::kMalformed:
            return "malformed";
        case kvs::snap::ReadStatus::kNotSent:
            return "not-sent";
        case kvs::snap::ReadStatus::kDone:
            break;
    }
    return "";
}

class CFleetJob {
  public:
    // retries starts at 0 and is summed by FirmwareDone across firmware operations.
    CFleetJob(const FleetTarget& t, const FleetCommand& c, CStopBoard& stop)
        : m_target(t),
          m_command(c),
          m_stop(stop),
          m_manager(kvs::Utf8ToGbk(KVS_COMPONENT_MANAGER)),
          m_runState(kvs::Utf8ToGbk(KVS_ATTR_RUN_STATE)) {
        m_entry["name"] = t.name;
        m_entry["connection"] = ConnectionText(t.inv);
        m_entry["line"] = t.line;
        m_entry["retries"] = 0;
    }

    // The && chain stops at the first false step; "done" is set only when every step succeeds,
    // while restoring and clearing still run after a failure or a stop.
    Json::Value Run() {
        const auto start = std::chrono::steady_clock::now();
        // Clears any earlier library error text on this thread, so a "not-sent" message names only
        // this job's cause.
        ForgetThreadLibraryError();
        if (m_stop.Stopped()) {
            Finish("stopped", "", "", "stopped before it began");
        } else if (Open() && PresentKey() && FindRunState() && DoCommand()) {
            m_entry["result"] = "done";
        }
        RestoreRunState();
        if (m_handle) mKVS_Clear(m_handle);
        m_entry["seconds"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return m_entry;
    }

  private:
    // Ends the job with a result; the first failure is the one reported.
    bool Finish(const std::string& result, const std::string& outcome, const std::string& request,
                const std::string& error) {
        // The first result wins and later ones are dropped, unless the result is removed first, as
        // RestoreRunState does; it always returns false so that steps can `return Finish(...)`.
        if (m_entry.isMember("result")) return false;
        m_entry["result"] = result;
        m_entry["outcome"] = outcome;
        m_entry["request"] = request;
        m_entry["error"] = error;
        // Recorded here so that RestoreRunState does not try again over a link that did not
        // answer.
        m_lost = outcome == "no-answer" || outcome == "not-sent";
        return false;
    }
    // A failed request, explained by the library's outcome of it on this thread.
    bool Failed(const std::string& request, const std::string& prefix = {}) {
        // For example, the prefix "backup failed" with a no-answer outcome gives "backup failed
        // (no answer from the controller)"; a not-sent outcome also appends the thread's library
        // error text.
        const std::string outcome = OutcomeName(mKVS_GetLastResult(m_handle, nullptr));
        std::string error = (prefix.empty() ? "" : prefix + " (") + OutcomeText(outcome) +
                            (prefix.empty() ? "" : ")");
        if (outcome == "not-sent" && !ThreadLibraryError().empty())
            error += ": " + ThreadLibraryError();
        return Finish("failed", outcome, request, error);
    }

    bool Open() {
        const Invocation& inv = m_target.inv;
        switch (inv.link) {
            case LinkKind::Udp:
                m_handle = mKVS_Initial_UDP(inv.udp[0], inv.udp[1], inv.udp[2], inv.udp[3]);
                break;
            case LinkKind::Serial: {
                // The serial setting is converted to GBK and copied into a NUL-terminated mutable
                // buffer for the char* initialiser.
                std::string init = kvs::Utf8ToGbk(inv.serial);
                std::vector<char> buf(init.begin(), init.end());
                buf.push_back('\0');
                m_handle = mKVS_Initial_UART(buf.data());
                break;
            }
            case LinkKind::Usb:
                m_handle = mKVS_Initial_USB(inv.usbIndex);
                break;
            case LinkKind::None:
                break;
        }
        if (!m_handle) {
            const std::string reason = ThreadLibraryError();
            return Finish("failed", "not-sent", "open the link",
                          "cannot open the link" + (reason.empty() ? "" : ": " + reason));
        }
        // Only waits under 10 s are set, in milliseconds with a floor of 1: 0.5 s gives 500, and
        // 0.0004 s gives 0 and so 1.
        if (inv.timeoutSeconds < 10.0)
            mKVS_SetRequestWait(m_handle, std::max(1, static_cast<int>(inv.timeoutSeconds * 1000)));
        return true;
    }

    bool PresentKey() {
        // A refusal is reported as such; other failures are explained from the last result, with a
        // hint added when the request got no answer or could not be sent.
        if (mKVS_Key(m_handle, kvs::Utf8ToGbk(m_target.inv.key).c_str())) return true;
        if (mKVS_GetLastResult(m_handle, nullptr) == KVS_RESULT_REFUSED)
            return Finish("failed", "refused", "the key", "the controller refused the key");
        Failed("the key");
        if (m_lost)
            m_entry["error"] =
                m_entry["error"].asString() + " (is it running, and is the key right?)";
        return false;
    }

    // The run state as found, kept in the report and restored at the end.
    bool FindRunState() {
        // Run and stop set the state themselves, so nothing is read, m_found stays "" and nothing
        // is restored.
        const bool runStop = m_command.kind == FleetCommand::Kind::kRun ||
                             m_command.kind == FleetCommand::Kind::kStop;
        if (runStop) return true;
        // The value is kept in GBK for writing back, and the entry gets it in UTF-8.
        const char* v = mKVS_GetAttrVal(m_handle, m_manager.c_str(), m_runState.c_str());
        if (!v) return Failed("read the run state");
        m_found = v;
        m_entry["run-state"] = kvs::GbkToUtf8(m_found);
        return true;
    }

    bool SetRunState(const std::string& value, const std::string& request) {
        if (mKVS_SetAttributeVal(m_handle, m_manager.c_str(), m_runState.c_str(), value.c_str(),
                                 true))
            return true;
        return Failed(request);
    }

    // Sets the run state back to what it was when the job began, if anything changed it. Not
    // after a request went unanswered: the link is gone, and a further wait helps nobody.
    void RestoreRunState() {
        // Reads the current value first; when it is equal, no write is made.
        if (m_found.empty() || m_lost) return;
        const char* now = mKVS_GetAttrVal(m_handle, m_manager.c_str(), m_runState.c_str());
        if (now && m_found == now) return;
        if (!now) {
            Failed("read the run state again");
            return;
        }
        // Restoring after an earlier failure leaves that first failure recorded; after success,
        // the result is removed so that Failed can record a text like "done, but the run state
        // could not be restored (no answer from the controller)".
        if (SetRunState(m_found, "restore the run state")) {
            m_entry["run-state-restored"] = true;
        } else if (m_entry["result"] == "done") {
            // The command itself was done; say so beside the failure.
            m_entry.removeMember("result");
            Failed("restore the run state", "done, but the run state could not be restored");
        }
    }

    bool DoCommand() {
        using K = FleetCommand::Kind;
        switch (m_command.kind) {
            case K::kSnapshot:
                return DoSnapshot();
            case K::kBackup:
                return DoBackup();
            case K::kUpgrade:
                return DoUpgrade();
            case K::kSettingsShow:
                return DoSettings();
            case K::kRun:
                // The same "true"/"false" strings that StopForUpgrade compares m_found against.
                return SetRunState("true", "run");
            case K::kStop:
                return SetRunState("false", "stop");
            case K::kFlashSave:
                return DoFlashSave();
        }
        return false;
    }

    // On a failed read, r.failed names the request that failed and the outcome comes from the read
    // status.
    bool DoSnapshot() {
        const kvs::snap::SnapshotRead r = ReadControllerSnapshot(m_handle);
        if (r.status != kvs::snap::ReadStatus::kDone) {
            const std::string outcome = ReadStatusOutcome(r.status);
            return Finish("failed", outcome, r.failed, OutcomeText(outcome));
        }
        return Write(SnapshotPath(m_command, m_target.name), kvs::snap::WriteText(r.snapshot));
    }

    // The outcome is "" because the failure is in a local file, not on the link.
    bool Write(const std::string& path, const std::string& bytes) {
        std::string error;
        if (!kvs::WriteFileAtomically(path, bytes.data(), bytes.size(), &error))
            return Finish("failed", "", "write " + path, error);
        m_entry["file"] = path;
        return true;
    }

    // The result of a firmware operation; false with the failure recorded unless it was done.
    bool FirmwareDone(const kvs::fw::FirmwareOutcome& out, const std::string& request,
                      const std::string& prefix = {}) {
        // Retries are added, not replaced, so an upgrade reports those of the backup read and of
        // the upgrade together.
        m_entry["retries"] = m_entry["retries"].asInt() + out.retries;
        using R = kvs::fw::FirmwareResult;
        // A stop gives "stopped"; file, length, verify, support and geometry failures give
        // "failed" with no link outcome and with the detail appended; anything else is explained
        // by the library's last result.
        switch (out.result) {
            case R::Done:
                return true;
            case R::Stopped:
                return Finish("stopped", "", request, prefix + out.status);
            case R::CannotOpenFile:
            case R::LengthMismatch:
            case R::VerifyError:
            case R::Unsupported:
            case R::BadGeometry:
                return Finish("failed", "", request,
                              prefix + out.status + (out.detail.empty() ? "" : " " + out.detail));
            default:
                return Failed(request, prefix + out.status);
        }
    }

    bool DoBackup() {
        kvs::fw::CLinkFlashDevice device(m_handle);
        kvs::fw::CFirmwareEngine engine(device, {});
        const std::string path = BackupPath(m_command, m_target.name);
        // Enter and Leave bracket the operation so that StopAll can reach this engine while it
        // runs.
        m_stop.Enter(&engine);
        const kvs::fw::FirmwareOutcome out = engine.Backup(path);
        m_stop.Leave(&engine);
        if (!FirmwareDone(out, "firmware backup")) return false;
        m_entry["file"] = path;
        return true;
    }

    // An upgrade programs only a controller whose backup was written and read back whole.
    bool DoUpgrade() {
        kvs::fw::CLinkFlashDevice device(m_handle);
        kvs::fw::CFirmwareEngine engine(device, {});
        m_stop.Enter(&engine);
        // Backup verified, then the work loop stopped, then programming; Leave follows the whole
        // expression, so it runs even when the chain stops early.
        const bool ok = BackupAndVerify(engine) && StopForUpgrade() &&
                        FirmwareDone(engine.Upgrade(m_command.path), "firmware upgrade");
        m_stop.Leave(&engine);
        if (ok) m_entry["file"] = m_command.path;
        return ok;
    }

    // The image is read, converted, written and read back with a limit of its size plus 1, so a
    // longer file shows as a size mismatch; then the bytes are compared.
    bool BackupAndVerify(kvs::fw::CFirmwareEngine& engine) {
        const std::string path = BackupPath(m_command, m_target.name);
        std::vector<uint8_t> image;
        if (!FirmwareDone(engine.ReadImage(image), "backup before the upgrade",
                          "backup failed, not upgraded: "))
            return false;
        kvs::fw::ConvertFirmwareBytes(image);
        std::string error, back;
        if (!kvs::fw::WriteFileAtomically(path, image, &error))
            return Finish("failed", "", "backup before the upgrade",
                          "backup failed, not upgraded: " + error);
        if (!kvs::ReadRegularFile(path, image.size() + 1, &back, &error) ||
            back.size() != image.size() || std::memcmp(back.data(), image.data(), back.size()) != 0)
            return Finish("failed", "", "backup before the upgrade",
                          "the backup " + path + " does not read back as written, not upgraded" +
                              (error.empty() ? "" : ": " + error));
        m_entry["backup"] = path;
        return true;
    }

    // The work loop does not run while its program is written; RestoreRunState starts it again.
    bool StopForUpgrade() {
        // Only a run state found as "true" is stopped; after a successful upgrade, RestoreRunState
        // sets it back.
        if (m_found != "true") return true;
        return SetRunState("false", "stop the work loop before the upgrade");
    }

    bool DoSettings() {
        StartupSettings st;
        if (!mKVS_ConfigFile_Operate(m_handle, KVS_CONFIG_READ_SETTINGS, &st.slot, &st.device,
                                     &st.serial, &st.record))
            return Failed("settings show", "读取全局配置错误!");
        m_entry["settings"] = SettingsJson(st);
        return true;
    }

    bool DoFlashSave() {
        // The slot is 0-5, as ParseFleetCommand checks.
        uint8_t slot = static_cast<uint8_t>(m_command.slot);
        if (!mKVS_ConfigFile_Operate(m_handle, KVS_CONFIG_SAVE_TO_FLASH, &slot, nullptr, nullptr,
                                     nullptr))
            return Failed("flash save", "保存配置文件到下位机Flash失败!");
        return true;
    }

    const FleetTarget& m_target;
    const FleetCommand& m_command;
    CStopBoard& m_stop;
    const std::string m_manager, m_runState;  // GBK
    Json::Value m_entry{Json::objectValue};
    KVS_HANDLE m_handle = nullptr;
    std::string m_found;  // the run state as found (GBK), "" when not read
    bool m_lost = false;  // a request went unanswered or could not be sent
};

}  // namespace

// The words are joined by single spaces into c.text, which a --resume report must match exactly;
// arity demands an exact word count, for example 3 for "firmware upgrade new.bin".
FleetCommand ParseFleetCommand(const std::vector<std::string>& w) {
    auto usage = [](const std::string& why) { throw UsageError(why, "fleet"); };
    if (w.empty()) usage("missing the command to carry out");
    FleetCommand c;
    std::string text;
    for (const std::string& word : w) text += (text.empty() ? "" : " ") + word;
    c.text = text;
    using K = FleetCommand::Kind;
    auto arity = [&](size_t n) {
        if (w.size() != n) usage("'" + text + "' is not a fleet command (see kvsh fleet --help)");
    };
    if (w[0] == "snapshot") {
        arity(2);
        c.kind = K::kSnapshot;
        c.path = w[1];
    } else if (w[0] == "firmware" && w.size() > 1 && w[1] == "backup") {
        arity(3);
        c.kind = K::kBackup;
        c.path = w[2];
    } else if (w[0] == "firmware" && w.size() > 1 && w[1] == "upgrade") {
        arity(3);
        c.kind = K::kUpgrade;
        c.path = w[2];
    } else if (w[0] == "settings" && w.size() > 1 && w[1] == "show") {
        arity(2);
        c.kind = K::kSettingsShow;
    } else if (w[0] == "run" || w[0] == "stop") {
        arity(1);
        c.kind = w[0] == "run" ? K::kRun : K::kStop;
    } else if (w[0] == "flash" && w.size() > 1 && w[1] == "save") {
        arity(3);
        // Exactly one character, from '0' to '5'.
        if (w[2].size() != 1 || w[2][0] < '0' || w[2][0] > '5')
            usage("the flash slot is 0-5, not '" + w[2] + "'");
        c.kind = K::kFlashSave;
        c.slot = w[2][0] - '0';
    } else {
        usage("'" + text + "' is not a fleet command (see kvsh fleet --help)");
    }
    return c;
}

// Each byte minus 0x30, wrapped to 8 bits, summed modulo 256: "12" gives 1+2=3, "A" gives 0x11,
// and an empty key gives 0.
unsigned KeyByte(const std::string& gbkKey) {
    unsigned sum = 0;
    for (unsigned char ch : gbkKey) sum += static_cast<unsigned>(ch - 0x30) & 0xFF;
    return sum & 0xFF;
}

// For example, folder "out" and name "p1" give "out/p1.snapshot.txt".
std::string SnapshotPath(const FleetCommand& c, const std::string& name) {
    return c.path + "/" + name + ".snapshot.txt";
}

// A backup command writes "out/p1.fw" into its folder; an upgrade writes "p1.backup.fw" into
// backupDir.
std::string BackupPath(const FleetCommand& c, const std::string& name) {
    if (c.kind == FleetCommand::Kind::kBackup) return c.path + "/" + name + ".fw";
    return c.backupDir + "/" + name + ".backup.fw";
}

// An engine entering after StopAll is asked to stop at once, so a job that starts late does not
// run on.
void CStopBoard::Enter(kvs::fw::CFirmwareEngine* engine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engines.push_back(engine);
    if (m_stopped) engine->RequestStop();
}

void CStopBoard::Leave(kvs::fw::CFirmwareEngine* engine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // std::erase removes every copy of the pointer.
    std::erase(m_engines, engine);
}

void CStopBoard::StopAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    for (kvs::fw::CFirmwareEngine* e : m_engines) e->RequestStop();
}

// Builds a fresh job per target and returns its finished entry.
Json::Value RunFleetJob(const FleetTarget& target, const FleetCommand& command, CStopBoard& stop) {
    return CFleetJob(target, command, stop).Run();
}

}  // namespace kvsh
