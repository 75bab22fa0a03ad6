/*
 * Picks the data root by probing candidate folders in turn for the relative file and returning the
 * first that holds it, with the working directory as the fallback.
 */
#include "authoring/data_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString FindDataRootAmong(const QString& relative, const QString& work, const QString& exeDir) {
    if (QFileInfo::exists(work + u'/' + relative)) return work;
    if (!exeDir.isEmpty()) {
        if (QFileInfo::exists(exeDir + u'/' + relative)) return exeDir;
        // cleanPath tidies the joined path before it is probed and returned.
        const QString installed =
            QDir::cleanPath(exeDir + u'/' + QStringLiteral(KVS_DATA_FROM_BIN));
        if (QFileInfo::exists(installed + u'/' + relative)) return installed;
    }
    return work;
}

QString FindDataRoot(const QString& relative) {
    return FindDataRootAmong(
        relative, QDir::currentPath(),
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}
