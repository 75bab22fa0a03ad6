// The canonical text of a snapshot (docs/snapshot.md), and its reader.
//
//   kvs-snapshot 1
//   component 与门-1 = 与门
//   rect 与门-1 = (260,205),(380,265)
//   attr 计数器-1 计数上限 = 10
//   volatile 计数器-1 计数值 = 3
//   in 与门-1 输入1 = 定时器-5:输出
//   out 与门-1 输出
//   end 5
//
// One fact a line in canonical order, "KIND FIELD... = VALUE" (" = VALUE" left out when the
// value is empty), UTF-8, every line ended by "\n", and a last line "end N" with the number of
// facts, so that a cut file is never taken for a whole one. Escapes: "\\", "\n", "\r", "\t",
// "\s" for a space (every space of a field; at the start and end of a value), "\xHH" for any
// other control byte and for bytes that are not UTF-8.
//
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "snapshot/snapshot.h"

namespace kvs::snap {

// The first line of every snapshot text.
inline constexpr const char* kTextHeader = "kvs-snapshot 1";

// One fact as its line, without the line end.
std::string FormatFact(const Fact& fact);
// The whole canonical text: the header, every fact, the end line.
std::string WriteText(const Snapshot& snapshot);

// Why a text was refused: the line (1 = the first) and what is wrong with it.
struct TextError {
    int line = 0;
    std::string message;
    // "line 3: ..." as a message names it.
    std::string What() const;
};

// Reads a snapshot text. Accepts facts in any order (the result is canonical), blank lines and
// lines starting with "#", and a "\r" before a line's end. Refuses, naming the line: a text
// without the header, an unknown kind, a line of the wrong shape, a bad escape, raw control
// bytes or bytes that are not UTF-8, a fact given twice, a fact of a component without its
// component line, a missing or wrong end line (a cut file) and anything after it. On failure
// *snapshot is left unchanged.
bool ReadText(const std::string& text, Snapshot* snapshot, TextError* error);

}  // namespace kvs::snap
