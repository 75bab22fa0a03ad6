// kvsh fleet LIST COMMAND: one command on many controllers, --jobs at a time, with a progress
// line per controller, a JSON report written as each finishes, and --resume of a report.
#pragma once

#include <json/value.h>

#include <set>
#include <string>
#include <vector>

#include "args.h"

namespace kvsh {

int CmdFleet(const Invocation& inv, const std::vector<std::string>& words);

// The controllers (name and connection, as "NAME\nCONNECTION") that a report of the command
// `command` shows done. Throws UsageError when the report is not one, or one of another command.
std::set<std::string> DoneInReport(const Json::Value& report, const std::string& command);

}  // namespace kvsh
