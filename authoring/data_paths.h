// Where the program's data folders (expression/, help/) are found: the working directory
// first, as the program has always looked there, then beside the executable, where a freshly
// built program keeps them, then in share/korvessa beside the executable's folder, where an
// installed program keeps them (/usr/bin/korvessa: /usr/share/korvessa).
#pragma once

#include <QString>

// The directory that holds relative (for example "expression/expcfg.xml"): the first of the
// places above where the file is, else the working directory (where the file then is
// missing). No trailing "/".
QString FindDataRoot(const QString& relative);
// The same choice with the working directory and the executable's folder given (exeDir may be
// empty: no executable).
QString FindDataRootAmong(const QString& relative, const QString& work, const QString& exeDir);
