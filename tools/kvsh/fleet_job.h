// One controller of `kvsh fleet`: open its link, present its key, carry out the command, keep
// its run state as found, close the link, and describe what happened as a report entry.
#pragma once

#include <json/value.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fleet_list.h"

namespace kvs::fw {
class CFirmwareEngine;
}

namespace kvsh {

struct FleetCommand {
    enum class Kind { kSnapshot, kBackup, kUpgrade, kSettingsShow, kRun, kStop, kFlashSave };
    Kind kind = Kind::kSnapshot;
    std::string path;       // snapshot and backup: the folder; upgrade: the firmware file
    std::string backupDir;  // upgrade: where each controller is backed up first
    int slot = 0;           // flash save
    // The command as given ("firmware backup DIR"), which a report records for --resume.
    std::string text;
};

// The words after LIST ("snapshot DIR", "flash save 2", ...). Throws UsageError.
FleetCommand ParseFleetCommand(const std::vector<std::string>& words);

// The key byte that a key salts every frame with (the library's rule), so that controllers of
// different keys are never talked to at the same time: the byte is one for the process.
unsigned KeyByte(const std::string& gbkKey);

// Where the controller's files go: DIR/NAME.snapshot.txt, DIR/NAME.fw, BACKUP/NAME.backup.fw.
std::string SnapshotPath(const FleetCommand& c, const std::string& name);
std::string BackupPath(const FleetCommand& c, const std::string& name);

// Lets Ctrl-C stop a firmware operation in progress: the job registers its engine here while
// it runs. Any thread.
class CStopBoard {
  public:
    void Enter(kvs::fw::CFirmwareEngine* engine);
    void Leave(kvs::fw::CFirmwareEngine* engine);
    // Asks every registered operation to stop, and every later one at once.
    void StopAll();
    bool Stopped() const { return m_stopped.load(); }

  private:
    std::mutex m_mutex;
    std::vector<kvs::fw::CFirmwareEngine*> m_engines;
    std::atomic<bool> m_stopped{false};
};

// Runs the command on one controller on the calling thread and returns its report entry:
// {"name", "connection", "line", "result": "done" | "failed" | "stopped", "error", "outcome"
// (of the failing request: "refused", "no-answer", "malformed", "not-sent"), "request" (which
// it was), "seconds", "retries", "file", "backup", "run-state" (as found), "run-state-restored",
// "settings"}. Never throws for a controller's failure.
Json::Value RunFleetJob(const FleetTarget& target, const FleetCommand& command, CStopBoard& stop);

}  // namespace kvsh
