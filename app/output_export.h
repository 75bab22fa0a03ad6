// The output pane's lines as files: CSV for spreadsheets, JSON for scripts. Both hold the lines
// in the order given (the pane passes the shown lines oldest first) with their arrival number,
// level, time, component and text.
#pragma once

#include <QByteArray>
#include <vector>

#include "app/output_line.h"

// UTF-8 with a byte-order mark (spreadsheet programs read the Chinese texts right only with
// it), CRLF line ends, the header "序号,级别,时间,组件,信息内容", and every field that holds a
// comma, a quote or a line break quoted with its quotes doubled.
QByteArray OutputLinesCsv(const std::vector<const OutputLine*>& lines);
// A UTF-8 array of objects {"seq", "level", "time", "component", "text"}.
QByteArray OutputLinesJson(const std::vector<const OutputLine*>& lines);
