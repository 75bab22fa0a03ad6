// The output pane as the library's information window: lines logged through KVS_Printf (on
// any thread) arrive newest first, with their level icon, time and text; floods keep their
// order within a bounded history, a pause keeps capturing, and filter, find and export work on
// the lines shown while the file logger keeps every line.
#include "app/output_bar.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/xlog.h"
#include "device/device.h"
#include "device/gbk_text.h"
#include "kvsh_user.h"
#include "ui/tests/test_support.h"

namespace {
// Reads CSV as RFC 4180 writes it: comma-separated fields, quoted fields with doubled quotes,
// CRLF between rows.
QList<QStringList> ReadCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << std::exchange(field, QString());
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << std::exchange(field, QString());
            rows << std::exchange(row, QStringList());
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

// The texts of the rows shown, top (newest) first.
QStringList Rows(const COutputModel& model) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) texts << model.Line(row).text;
    return texts;
}
}  // namespace

class OutputBarTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        bar = new COutputBar;
        bar->resize(700, 200);
        bar->show();
        bar->AttachLog(device);
    }
    void cleanup() {
        delete bar;
        bar = nullptr;
    }

    void levelsShowTheirIconsAndLinesArriveNewestFirst() {
        struct Case {
            unsigned level;
            bool icon;
        } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}};
        for (const Case& c : cases)
            KVS_Printf(c.level, "%s %u", ToGbk(QStringLiteral("级别")).constData(), c.level);
        COutputModel* list = bar->Model();
        QTRY_COMPARE(list->rowCount(), 5);
        auto cell = [&](int row, int column, int role) {
            return list->data(list->index(row, column), role);
        };
        auto icon = [&](int row) {
            return cell(row, COutputModel::IconColumn, Qt::DecorationRole).value<QIcon>();
        };
        for (int row = 0; row < 5; ++row) {
            const Case& c = cases[4 - row];  // the last line logged is the first row
            QCOMPARE(cell(row, COutputModel::TextColumn, Qt::DisplayRole).toString(),
                     QStringLiteral("级别 %1").arg(c.level));
            QCOMPARE(cell(row, COutputModel::IconColumn, Qt::DisplayRole).toString(), QString());
            QCOMPARE(!icon(row).isNull(), c.icon);
            QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                        .match(cell(row, COutputModel::TimeColumn, Qt::DisplayRole).toString())
                        .hasMatch());
        }
        // The three level icons differ from each other.
        auto image = [&](int row) { return icon(row).pixmap(16).toImage(); };
        QVERIFY(image(1) != image(2));
        QVERIFY(image(2) != image(3));
        QVERIFY(image(1) != image(3));
    }

    void linesLoggedOnOtherThreadsOutliveTheRing() {
        // More lines than the library's 32-entry ring, all logged before the pane handles any:
        // each must still show its own text.
        std::thread t([] {
            for (int i = 0; i < 100; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "line %d", i);
        });
        t.join();
        COutputModel* list = bar->Model();
        QTRY_COMPARE(list->rowCount(), 100);
        for (int row = 0; row < 100; ++row)
            QCOMPARE(list->Line(row).text, QStringLiteral("line %1").arg(99 - row));
    }

    void textColumnFollowsThePaneWidth() {
        COutputList* list = bar->List();
        QCOMPARE(list->columnWidth(0), 20);
        QCOMPARE(list->columnWidth(1), 60);
        // The time text fits its column whatever font this machine has.
        QVERIFY(QFontMetrics(list->TimeFont()).horizontalAdvance(QStringLiteral("00:00:00")) <=
                60 - 6);
        bar->resize(500, 200);
        QTRY_COMPARE(list->columnWidth(2), 500 - 82);
        bar->resize(600, 200);  // 100 pixels wider: the text column gains all 100
        QTRY_COMPARE(list->columnWidth(2), 600 - 82);
        QVERIFY(list->horizontalHeader()->isHidden());
        QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("信息内容"));
    }

    void aLineLoggedAfterThePanesDestructionIsDropped() {
        // Another thread keeps logging while the pane goes away.
        std::atomic<bool> stop{false};
        std::thread t([&] {
            while (!stop) KVS_Printf(KVS_LEVEL_NORMAL, "late");
        });
        QTRY_VERIFY(bar->Model()->rowCount() > 0);
        delete bar;
        bar = nullptr;
        KVS_Printf(KVS_LEVEL_NORMAL, "after");
        stop = true;
        t.join();
        QCoreApplication::processEvents();  // nothing was posted to the freed pane
        // The next pane shows its own lines only: nothing logged before it was attached, and
        // nothing meant for the pane that went away.
        bar = new COutputBar;
        bar->AttachLog(device);
        KVS_Printf(KVS_LEVEL_NORMAL, "next");
        QTRY_COMPARE(bar->Model()->rowCount(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(bar->Model()->rowCount(), 1);
        QCOMPARE(bar->Model()->Line(0).text, QStringLiteral("next"));
    }

    void aFloodKeepsItsOrderInABoundedHistoryAndEveryLineInTheLogFile() {
        QTemporaryDir dir;
        CxLog fileLog(dir.path().toStdString());
        Replace(1000, &fileLog);
        auto detach = qScopeGuard([this] { bar->DetachLog(); });
        COutputModel* lines = bar->Model();
        QSignalSpy insertions(lines, &QAbstractItemModel::rowsInserted);
        std::thread t([] {
            for (int i = 0; i < 5000; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "line %d", i);
        });
        t.join();
        QTRY_COMPARE(Rows(*lines).value(0), QStringLiteral("line 4999"));
        QCOMPARE(lines->rowCount(), 1000);
        for (int row = 0; row < 1000; ++row) {
            QCOMPARE(lines->Line(row).text, QStringLiteral("line %1").arg(4999 - row));
            QCOMPARE(lines->Line(row).seq, quint64(5000 - row));
        }
        QCOMPARE(lines->Dropped(), quint64(4000));
        QCOMPARE(bar->CountsLabel()->text(), QStringLiteral("已丢弃 4000 条"));
        QVERIFY2(insertions.count() < 500, "rows arrive in batches, not one by one");

        // The file logger has every line, in order, whatever the pane let go.
        QVERIFY(fileLog.WaitIdle(10000));
        std::ifstream file(fileLog.TodayFile());
        std::string text;
        int next = 0;
        const std::string tag = "(输出, 0): line ";
        while (std::getline(file, text)) {
            const size_t at = text.find(tag);
            QVERIFY2(at != std::string::npos, text.c_str());
            QCOMPARE(text.substr(at + tag.size()), std::to_string(next) + "\r");
            ++next;
        }
        QCOMPARE(next, 5000);
    }

    void pauseKeepsCapturingAndResumeShowsWhatCameInOrder() {
        Replace(10);
        COutputModel* lines = bar->Model();
        for (int i = 0; i < 3; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "before %d", i);
        bar->Flush();
        QCOMPARE(lines->rowCount(), 3);
        auto* pause = bar->findChild<QToolButton*>(QStringLiteral("outputPause"));
        QCOMPARE(pause->text(), QStringLiteral("暂停"));
        pause->click();
        QVERIFY(lines->Paused());
        std::thread t([] {
            for (int i = 0; i < 25; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "during %d", i);
        });
        t.join();
        // Captured in the background (more than the history holds), the rows stay as they were.
        QTRY_COMPARE(bar->CountsLabel()->text(),
                     QStringLiteral("已暂停，收到 25 条  已丢弃 15 条"));
        QCOMPARE(Rows(*lines), QStringList({"before 2", "before 1", "before 0"}));

        pause->click();
        QVERIFY(!lines->Paused());
        QStringList expected;
        for (int i = 24; i >= 15; --i) expected << QStringLiteral("during %1").arg(i);
        QCOMPARE(Rows(*lines), expected);
        QCOMPARE(bar->CountsLabel()->text(), QStringLiteral("已丢弃 18 条"));
    }

    void filterChoosesTheLinesAndExportWritesThemBack() {
        CRecordingService service;
        const QString timer =
            QStringLiteral("收到监控事件--属性名:定时器-5.启用定时器,当前值:true");
        const QString quoted =
            QStringLiteral("收到监控事件--属性名:计数器-1.计数值,当前值:\"3\", 4");
        const QString debug = QStringLiteral("调试 A,b");
        const QString error = QStringLiteral("错误\n第二行");
        const QString counter = QStringLiteral("收到监控事件--属性名:计数器-1.计数值,当前值:5");
        device.Log(LogLevel::Normal, timer);
        device.Log(LogLevel::Error, quoted);
        device.Log(LogLevel::Debug, debug);
        device.Log(LogLevel::Error, error);
        device.Log(LogLevel::Normal, counter);
        bar->Flush();

        auto* text = bar->findChild<QLineEdit*>(QStringLiteral("outputFilter"));
        auto* level = bar->findChild<QComboBox*>(QStringLiteral("outputLevel"));
        auto* component = bar->findChild<QComboBox*>(QStringLiteral("outputComponent"));
        QCOMPARE(component->count(), 3);
        QCOMPARE(component->itemText(0), QStringLiteral("全部组件"));
        QCOMPARE(component->itemText(1), QStringLiteral("定时器-5"));
        QCOMPARE(component->itemText(2), QStringLiteral("计数器-1"));
        struct Case {
            const char* text;
            int level;  // index: 全部级别, 错误, 普通, 调试
            int component;
            QStringList rows;
        } cases[] = {
            {"", 0, 0, {counter, error, debug, quoted, timer}},
            {"", 1, 0, {error, quoted}},
            {"", 0, 2, {counter, quoted}},
            {"当前值", 2, 0, {counter, timer}},
            {"a,B", 0, 0, {debug}},
            {"没有这行", 0, 0, {}},
            {"", 0, 2, {counter, quoted}},  // last: the export below writes these
        };
        for (const Case& c : cases) {
            text->setText(QString::fromUtf8(c.text));
            level->setCurrentIndex(c.level);
            component->setCurrentIndex(c.component);
            QCOMPARE(Rows(*bar->Model()), c.rows);
        }

        QTemporaryDir dir;
        auto* csv = bar->findChild<QAction*>(QStringLiteral("outputExportCsv"));
        auto* json = bar->findChild<QAction*>(QStringLiteral("outputExportJson"));
        service.fileToSave = dir.filePath(QStringLiteral("lines"));  // the suffix is added
        QSignalSpy finished(bar, &COutputBar::ExportFinished);
        csv->trigger();
        // The file is written in the background; lines arriving meanwhile do not join it, and
        // a second export waits for the first.
        const QString late = QStringLiteral("收到监控事件--属性名:计数器-1.计数值,当前值:6");
        device.Log(LogLevel::Normal, late);
        bar->Flush();
        QVERIFY(!bar->Export(dir.filePath(QStringLiteral("second.csv")),
                             COutputBar::ExportFormat::Csv) ||
                finished.count() == 1);
        QTRY_COMPARE(finished.count(), 1);
        json->trigger();
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(finished[0][0].toBool(), true);
        QCOMPARE(finished[1][0].toBool(), true);
        QVERIFY(service.informs.isEmpty());
        const std::vector<const OutputLine*> shown = bar->Model()->ShownLines();  // oldest first
        QCOMPARE(int(shown.size()), 3);  // the CSV has the first two, the JSON all three

        QFile csvFile(dir.filePath(QStringLiteral("lines.csv")));
        QVERIFY(csvFile.open(QIODevice::ReadOnly));
        const QByteArray csvBytes = csvFile.readAll();
        QVERIFY(csvBytes.startsWith("\xEF\xBB\xBF"));
        const QList<QStringList> table = ReadCsv(QString::fromUtf8(csvBytes.mid(3)));
        QCOMPARE(table.size(), 3);
        QCOMPARE(table[0], QStringList({"序号", "级别", "时间", "组件", "信息内容"}));
        QFile jsonFile(dir.filePath(QStringLiteral("lines.json")));
        QVERIFY(jsonFile.open(QIODevice::ReadOnly));
        const QJsonArray array = QJsonDocument::fromJson(jsonFile.readAll()).array();
        QCOMPARE(array.size(), 3);
        QCOMPARE(array[2].toObject()[QStringLiteral("text")].toString(), late);
        for (int i = 0; i < 2; ++i) {
            const OutputLine& line = *shown[size_t(i)];
            QCOMPARE(table[i + 1],
                     QStringList({QString::number(line.seq), QString::number(line.level), line.time,
                                  line.component, line.text}));
            const QJsonObject o = array[i].toObject();
            QCOMPARE(quint64(o[QStringLiteral("seq")].toInteger()), line.seq);
            QCOMPARE(o[QStringLiteral("level")].toInt(), int(line.level));
            QCOMPARE(o[QStringLiteral("time")].toString(), line.time);
            QCOMPARE(o[QStringLiteral("component")].toString(), line.component);
            QCOMPARE(o[QStringLiteral("text")].toString(), line.text);
        }
        QCOMPARE(shown[0]->text, quoted);
        QCOMPARE(shown[1]->component, QStringLiteral("计数器-1"));

        // A file that cannot be written is reported, and nothing else changes.
        service.fileToSave = dir.filePath(QStringLiteral("no/such/folder/lines.csv"));
        csv->trigger();
        QTRY_COMPARE(finished.count(), 3);
        QCOMPARE(finished[2][0].toBool(), false);
        QCOMPARE(service.informs.size(), 1);
        QVERIFY(service.informs[0].startsWith(QStringLiteral("导出失败：")));
    }

    void ctrlFInsideThePaneFindsLines() {
        for (const char* line : {"alpha 1", "beta 1", "gamma", "BETA 2"})
            KVS_Printf(KVS_LEVEL_NORMAL, "%s", line);
        bar->Flush();  // rows: BETA 2, gamma, beta 1, alpha 1
        bar->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(bar));
        bar->List()->setFocus();
        QTest::keyClick(bar->List(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit* find = bar->FindEdit();
        QVERIFY(find->isVisible());
        QVERIFY(find->hasFocus());
        QTest::keyClicks(find, QStringLiteral("beta"));
        const int expected[] = {0, 2, 0};  // downwards (older), wrapping around
        for (int row : expected) {
            QTest::keyClick(find, Qt::Key_Return);
            QCOMPARE(bar->List()->currentIndex().row(), row);
        }
        QVERIFY(bar->FindNext(false));  // "上一个" looks upwards, wrapping to the oldest match
        QCOMPARE(bar->List()->currentIndex().row(), 2);
        find->setText(QStringLiteral("delta"));
        QVERIFY(!bar->FindNext(true));
        QCOMPARE(bar->List()->currentIndex().row(), 2);
        QCOMPARE(bar->findChild<QLabel*>(QStringLiteral("outputFindStatus"))->text(),
                 QStringLiteral("未找到"));
        QTest::keyClick(find, Qt::Key_Escape);
        QVERIFY(!find->isVisible());
    }

    void aReaderScrolledAwayFromTheNewestLineKeepsHisRows() {
        for (int i = 0; i < 200; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "line %d", i);
        bar->Flush();
        QCoreApplication::processEvents();  // the view lays the rows out
        COutputList* list = bar->List();
        QScrollBar* scroll = list->verticalScrollBar();
        scroll->setValue(50);
        QCOMPARE(scroll->value(), 50);
        const QString reading = bar->Model()->Line(list->rowAt(0)).text;
        for (int i = 0; i < 10; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "new %d", i);
        bar->Flush();
        QCOMPARE(scroll->value(), 60);
        QCOMPARE(bar->Model()->Line(list->rowAt(0)).text, reading);
        // At the top the newest line comes into view.
        scroll->setValue(0);
        KVS_Printf(KVS_LEVEL_NORMAL, "newest");
        bar->Flush();
        QCOMPARE(scroll->value(), 0);
        QCOMPARE(bar->Model()->Line(list->rowAt(0)).text, QStringLiteral("newest"));
    }

    void theSelectedLineStaysSelectedWhileLinesArriveAndGo() {
        Replace(50);
        for (int i = 0; i < 40; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "line %d", i);
        bar->Flush();
        COutputList* list = bar->List();
        list->setCurrentIndex(bar->Model()->index(5, COutputModel::IconColumn));  // "line 34"
        for (int i = 0; i < 8; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "new %d", i);
        bar->Flush();  // 8 rows above it, none gone yet
        QCOMPARE(bar->Model()->Line(list->currentIndex().row()).text, QStringLiteral("line 34"));
        for (int i = 0; i < 8; ++i) KVS_Printf(KVS_LEVEL_NORMAL, "more %d", i);
        bar->Flush();  // 6 of the oldest rows go
        QCOMPARE(bar->Model()->Line(list->currentIndex().row()).text, QStringLiteral("line 34"));
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().first().row(), 21);
    }

  private:
    // A pane of its own capacity in place of the default one.
    void Replace(size_t capacity, CxLog* fileLog = nullptr) {
        delete bar;
        bar = new COutputBar(nullptr, capacity);
        bar->resize(700, 200);
        bar->show();
        bar->AttachLog(device, fileLog);
    }

    CKvsDevice device;
    COutputBar* bar = nullptr;
};

QTEST_MAIN(OutputBarTest)
#include "output_bar_test.moc"
