// kvsh's standard output: JSON values and lines.
#pragma once

#include <json/json.h>

#include <string>

namespace kvsh {

// JSON as UTF-8 text (indented, or on one line).
std::string JsonText(const Json::Value& v, bool compact = false);
// Prints JSON and a line end, and flushes.
void PrintJson(const Json::Value& v, bool compact = false);
void PrintLine(const std::string& s);

}  // namespace kvsh
