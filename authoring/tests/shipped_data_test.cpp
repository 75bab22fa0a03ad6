// The catalogue and the manual that ship with the program: every prototype is a formula the
// controller computes, with its inputs, description and picture; every component type of the
// controller has a manual page, and every index entry and link leads to a page.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "authoring/data_paths.h"
#include "authoring/expression_catalog.h"
#include "authoring/xml/xml_doc.h"
#include "devsim/device.h"

namespace {
// The source-tree root, fixed at build time, where the shipped catalogue and manual live.
QString Source() { return QStringLiteral(KVS_SOURCE_DIR); }

// True when any character lies in the CJK Unified Ideographs block U+4E00–U+9FFF, used to check
// that descriptions and pages are written in Chinese.
bool HasChinese(const QString& s) {
    for (QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}
}  // namespace

class ShippedDataTest : public QObject {
    Q_OBJECT
  private slots:
    // The working directory first, then beside the executable (a build tree), then
    // share/korvessa beside the executable's folder (an installed program).
    void dataFoldersAreFoundWhereBuildsAndInstallationsKeepThem() {
        // Candidate folders get the file one at a time, from the least preferred to the most, so
        // each step shows which one now wins; an empty file is enough because only its existence
        // counts.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString work = root.filePath("work"), bin = root.filePath("usr/bin");
        const QString share = root.filePath("usr/share/korvessa");
        const QString file = QStringLiteral("expression/expcfg.xml");
        auto put = [&](const QString& dir) {
            QVERIFY(QDir().mkpath(dir + "/expression"));
            QFile f(dir + u'/' + file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        QVERIFY(QDir().mkpath(work) && QDir().mkpath(bin));
        // With the file nowhere, the working directory is still returned.
        QCOMPARE(FindDataRootAmong(file, work, bin), work);  // nowhere: where it is missing
        put(share);
        // The share folder is reached from bin's parent (usr/bin to usr/share/korvessa) and comes
        // back with its ".." removed.
        QCOMPARE(FindDataRootAmong(file, work, bin), QDir::cleanPath(share));
        put(bin);
        QCOMPARE(FindDataRootAmong(file, work, bin), bin);
        put(work);
        QCOMPARE(FindDataRootAmong(file, work, bin), work);
        // Without an executable folder, the working directory is returned even though it does not
        // exist.
        QCOMPARE(FindDataRootAmong(file, root.filePath("elsewhere"), QString()),
                 root.filePath("elsewhere"));
    }

    // Every prototype in the catalogue is given to a simulated controller's expression component,
    // with no worker thread so each value is applied at once; an empty 运算状态 means the formula was
    // accepted.
    void everyPrototypeIsAFormulaTheControllerCompilesWithItsPicture() {
        CXmlDoc xml;
        QVERIFY(xml.LoadFile(Source() + "/expression/expcfg.xml"));
        devsim::Options options;
        options.work_thread = false;
        auto device = devsim::Device::CreateEmpty(options);
        const std::string comp = device->AddComponent("表达式运算");
        QVERIFY(!comp.empty());

        int categories = 0;
        QStringList names;
        // Names are gathered across all categories first, so a name used twice fails even when the
        // two uses sit in different categories.
        while (xml.NextElement()) {
            ++categories;
            while (xml.NextChild()) {
                QVERIFY2(!names.contains(xml.ChildName()), qPrintable(xml.ChildName()));
                names << xml.ChildName();  // a name selects exactly one prototype
            }
        }
        for (const QString& name : names) {
            std::optional<CExpressionPrototype> p = FindExpressionPrototype(xml, name);
            QVERIFY(p);
            bool ok = false;
            int inputs = p->inputs.toInt(&ok);
            // Each prototype needs between 1 and 16 inputs.
            QVERIFY2(ok && inputs >= 1 && inputs <= 16, qPrintable(name));
            QVERIFY2(HasChinese(p->description) && p->description != p->expression,
                     qPrintable(name));
            QImage picture(Source() + p->picture, "BMP");
            // Pictures must load as BMP and fit within 440x380.
            QVERIFY2(!picture.isNull() && picture.width() <= 440 && picture.height() <= 380,
                     qPrintable(name));
            QVERIFY(device->SetValue(comp, "输入槽位个数", p->inputs.toStdString()));
            QVERIFY(device->SetValue(comp, "运算表达式", p->expression.toStdString()));
            std::string status;
            QVERIFY(device->GetValue(comp, "运算状态", &status));
            QVERIFY2(status.empty(), qPrintable(name + ": " + QString::fromStdString(status)));
        }
        const int prototypes = int(names.size());
        QVERIFY(categories >= 4);
        QVERIFY(prototypes >= 12);
        // the demo's expression component opens on its prototype
        QVERIFY(!MatchExpressionPrototype(xml, "x1*2+x2").isEmpty());
    }

    // Each index entry's page must exist, ignoring any "#" anchor; every component type the
    // simulated controller lists must have an entry; and every local link in a manual page must
    // lead to an existing file.
    void everyComponentTypeHasAPageAndEveryEntryAndLinkLeadsToOne() {
        const QString help = Source() + "/help";
        CXmlDoc index;
        QVERIFY(index.LoadFile(help + "/help.xml"));
        QSet<QString> topics;
        while (index.NextElement()) {
            topics << index.ElementName();
            const QString page = index.AttributeValue("目录地址").section('#', 0, 0);
            QVERIFY2(QFile::exists(help + "/manual/" + page), qPrintable(page));
        }
        QVERIFY(topics.contains("帮助主页面"));
        for (const std::string& type : devsim::Device::CreateEmpty()->ListTypes())
            QVERIFY2(topics.contains(QString::fromStdString(type)), type.c_str());

        // The capture stops at '#' or the closing quote, so "page.html#part" checks page.html.
        const QRegularExpression href("href=\"([^\"#]*)[^\"]*\"");
        int pages = 0;
        for (QDirIterator it(help + "/manual", {"*.html"}); it.hasNext();) {
            const QString path = it.next();
            ++pages;
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            QVERIFY2(HasChinese(text), qPrintable(path));
            for (auto m = href.globalMatch(text); m.hasNext();) {
                const QString target = m.next().captured(1);
                // Links that are only an anchor, and web links, are not checked.
                if (target.isEmpty() || target.startsWith("http")) continue;
                QVERIFY2(QFile::exists(help + "/manual/" + target),
                         qPrintable(path + " -> " + target));
            }
        }
        // There must be at least as many pages as index topics.
        QVERIFY(pages >= int(topics.size()));
    }
};

QTEST_MAIN(ShippedDataTest)
#include "shipped_data_test.moc"
