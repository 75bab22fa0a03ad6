// The snapshot commands in the main frame against the simulated controller (UDP on loopback,
// in a private network namespace): the snapshot beside a saved project and its setting, the
// export, the compare dialog's tree after a changed attribute, an added box and a moved box,
// the line on connect, and the question before an open overwrites a changed device.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/main_frame.h"
#include "app/output_bar.h"
#include "app/output_model.h"
#include "app/settings_keys.h"
#include "devsim/device.h"
#include "kvsh_vocab.h"
#include "snapshot/snapshot_text.h"
#include "snapview/diff_dialog.h"
#include "snapview/snapshot_files.h"
#include "ui/commands.h"
#include "ui/tests/test_support.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The tree as "text|before|after" lines, children indented by two spaces.
QStringList TreeLines(const QTreeWidget* tree) {
    QStringList lines;
    std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item,
                                                                int depth) {
        lines << QString(depth * 2, u' ') + item->text(0) + u'|' + item->text(1) + u'|' +
                     item->text(2);
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
    return lines;
}

}  // namespace

class SnapshotCommandsTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        QSettings(QString::fromUtf8(SettingsKey::kOrganization),
                  QString::fromUtf8(SettingsKey::kApplication))
            .clear();
        service = std::make_unique<CRecordingService>();
        dev = devsim::Device::CreateDemo();
        std::string error;
        QVERIFY2(dev->StartUdp("127.0.0.1", 30001, &error), error.c_str());
        KVSGetKey(dev->Key().c_str());
        frame = std::make_unique<CMainFrame>();
        frame->SetSettleDelay(0);
        QVERIFY(frame->ConnectWith(LinkParams{}));
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        project = QDir(tmp->path()).filePath(QStringLiteral("工程.kvs"));
        beside = QDir(tmp->path()).filePath(QStringLiteral("工程.snapshot.txt"));
    }
    void cleanup() {
        frame.reset();  // the link goes before the controller
        dev.reset();
        service.reset();
        tmp.reset();
    }

    void savingWritesTheSnapshotBesideUnlessTurnedOffAndExportWritesTheSame() {
        service->fileToSave = project;
        frame->Execute(ID_FILE_SAVE);
        QCOMPARE(service->informs, QStringList({"保存当前下位机配置成功！"}));
        const QByteArray saved = ReadAll(beside);
        kvs::snap::Snapshot s;
        QString error;
        QVERIFY2(ReadSnapshotFile(beside, &s, &error), qPrintable(error));
        for (const std::string& c : dev->ListComponents())
            QVERIFY2(s.Find(kvs::snap::FactKind::kComponent, c), c.c_str());

        // The same device exported: byte for byte the same text.
        const QString exported = QDir(tmp->path()).filePath(QStringLiteral("导出.txt"));
        service->fileToSave = exported;
        frame->Execute(ID_EXPORT_SNAPSHOT);
        QCOMPARE(ReadAll(exported), saved);

        // Turned off (and kept so), a save leaves the snapshot beside alone.
        QAction* setting = frame->Action(ID_SNAPSHOT_BESIDE);
        QVERIFY(setting->isCheckable() && setting->isChecked());
        setting->trigger();
        QVERIFY(!SnapshotBesideProject());
        QVERIFY(QFile::remove(beside));
        frame->Execute(ID_FILE_SAVE);
        QVERIFY(QFile::exists(project));
        QVERIFY(!QFile::exists(beside));

        // A device that falls silent: the export says why and writes nothing.
        devsim::Faults silent;
        silent.silent = true;
        dev->SetFaults(silent);
        frame->Device().SetRequestWait(300);
        service->informs.clear();
        const QString none = QDir(tmp->path()).filePath(QStringLiteral("无.txt"));
        service->fileToSave = none;
        frame->Execute(ID_EXPORT_SNAPSHOT);
        QCOMPARE(service->informs.size(), 1);
        QVERIFY2(
            service->informs[0].startsWith("读取下位机快照失败: 下位机无应答 (the component tree"),
            qPrintable(service->informs[0]));
        QVERIFY(!QFile::exists(none));
    }

    void compareShowsAChangedAttributeAnAddedBoxAndAMovedBox() {
        service->fileToSave = project;
        frame->Execute(ID_FILE_SAVE);
        QVERIFY(QFile::exists(beside));

        // Unchanged: nothing to show.
        service->informs.clear();
        service->answers = {true};  // compare with the project's snapshot
        frame->Execute(ID_COMPARE_SNAPSHOT);
        QCOMPARE(service->dialogs, QStringList());
        QCOMPARE(service->informs, QStringList({"下位机与快照一致: " + beside}));

        QVERIFY(dev->SetValue("计数器-1", "计数上限", "20"));
        const std::string added = dev->AddComponent("数值常量");
        QVERIFY(!added.empty());
        QVERIFY(dev->SetValue("与门-1", KVS_ATTR_AREA, "(300,205),(420,265)"));

        QStringList lines, summary;
        const QString listFile = QDir(tmp->path()).filePath(QStringLiteral("差异.txt"));
        service->onDialog = [&](QDialog& dialog) {
            auto& dlg = static_cast<CSnapshotDiffDialog&>(dialog);
            lines = TreeLines(dlg.Tree());
            summary << dlg.findChild<QLabel*>("diffSummary")->text();
            service->fileToSave = listFile;
            dlg.ExportList();
            return int(QDialog::Rejected);
        };
        service->answers = {true};
        frame->Execute(ID_COMPARE_SNAPSHOT);
        QCOMPARE(service->dialogs, QStringList({"snapshotDiffDialog"}));
        QCOMPARE(summary, QStringList({"3 处不同 (1 新增, 0 删除, 1 修改, 1 移动)"}));
        const QString box = QString::fromStdString(added);
        // The added box: its type first, then what it holds.
        QCOMPARE(lines.mid(0, 3), QStringList({"新增组件 (1)||", "  " + box + " (数值常量)||",
                                               "    类型||数值常量"}));
        const int changed = int(lines.indexOf("修改的组件 (1)||"));
        QVERIFY2(changed > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.mid(changed),
                 QStringList({"修改的组件 (1)||", "  计数器-1 (计数器)||", "    计数上限|10|20",
                              "移动的组件 (1)||", "  与门-1 (与门)||",
                              "    位置|(260,205),(380,265)|(300,205),(420,265)"}));
        const QByteArray list = ReadAll(listFile);
        QVERIFY(list.contains("changed 计数器-1 (计数器)\n- attr 计数器-1 计数上限 = 10\n"));
        QVERIFY(list.endsWith("1 added, 0 removed, 1 changed, 1 moved\n"));

        // A new connect says so in the output pane, once.
        QVERIFY(frame->ConnectWith(LinkParams{}));
        frame->OutputBar()->Flush();
        int said = 0;
        for (const OutputLine* line : frame->OutputBar()->Model()->ShownLines())
            said += line->text == "下位机与工程快照 工程.snapshot.txt 不一致: " + summary[0];
        QCOMPARE(said, 1);
    }

    void openingAProjectOverAChangedDeviceShowsTheChangesFirst() {
        service->fileToSave = project;
        frame->Execute(ID_FILE_SAVE);
        const QString other = QDir(tmp->path()).filePath(QStringLiteral("other.kvs"));
        QVERIFY(QFile::copy(project, other));
        QVERIFY(dev->DeleteComponent("开关-1"));

        QStringList titles;
        int answer = QDialog::Rejected;
        service->onDialog = [&](QDialog& dialog) {
            titles << dialog.windowTitle();
            return answer;
        };
        // Cancelled: nothing is sent, the open project stays.
        service->fileToOpen = other;
        service->informs.clear();
        frame->Execute(ID_FILE_OPEN);
        QCOMPARE(titles, QStringList({"下位机已被修改"}));
        QVERIFY(service->informs.isEmpty());
        QCOMPARE(frame->DocumentPath(), project);
        std::vector<std::string> names = dev->ListComponents();
        QVERIFY(std::find(names.begin(), names.end(), "开关-1") == names.end());

        // Seen and accepted: the project goes to the device.
        answer = QDialog::Accepted;
        frame->Execute(ID_FILE_OPEN);
        QCOMPARE(titles.size(), 2);
        QCOMPARE(service->informs, QStringList({"下位机载新的配置成功!"}));
        QCOMPARE(frame->DocumentPath(), other);
        names = dev->ListComponents();
        QVERIFY(std::find(names.begin(), names.end(), "开关-1") != names.end());

        // other.kvs has no snapshot beside it: the next open does not ask.
        frame->Execute(ID_FILE_OPEN);
        QCOMPARE(titles.size(), 2);

        // A snapshot beside that is not one: asked plainly, No stops.
        QFile bad(QDir(tmp->path()).filePath(QStringLiteral("other.snapshot.txt")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a snapshot\n");
        bad.close();
        service->asks.clear();
        service->fileToOpen = project;
        frame->Execute(ID_FILE_OPEN);
        QCOMPARE(service->asks.size(), 1);
        QVERIFY(service->asks[0].contains("line 1"));
        QCOMPARE(frame->DocumentPath(), other);
    }

  private:
    std::unique_ptr<CRecordingService> service;
    std::unique_ptr<devsim::Device> dev;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<QTemporaryDir> tmp;
    QString project, beside;
};

QTEST_MAIN(SnapshotCommandsTest)
#include "snapshot_commands_test.moc"
