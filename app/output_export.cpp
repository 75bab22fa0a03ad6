/*
 * Turns a list of output lines into file bytes. OutputLinesCsv writes the byte-order mark, a fixed
 * header and one CRLF-ended row per line, and passes only the text fields through AppendCsvField
 * for quoting. OutputLinesJson builds an indented array of objects. Both keep the order of the
 * pointers they are given and only read the lines.
 */
#include "app/output_export.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Quotes a field only when it holds a comma, a quote, a CR or an LF. For example, say "hi" becomes
// "say ""hi""" with its inner quotes doubled, while plain text is appended unchanged.
void AppendCsvField(QString* row, const QString& field) {
    static const QString kSpecial = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (QChar c : field)
        if (kSpecial.contains(c)) {
            quote = true;
            break;
        }
    if (!quote) {
        row->append(field);
        return;
    }
    row->append(QLatin1Char('"'));
    row->append(QString(field).replace(QLatin1String("\""), QLatin1String("\"\"")));
    row->append(QLatin1Char('"'));
}
}  // namespace

QByteArray OutputLinesCsv(const std::vector<const OutputLine*>& lines) {
    QByteArray out("\xEF\xBB\xBF");
    out.append(QStringLiteral("序号,级别,时间,组件,信息内容\r\n").toUtf8());
    QString row;
    for (const OutputLine* line : lines) {
        // The sequence number and level are plain numbers that can never need quoting, so only
        // time, component and text go through AppendCsvField.
        row = QString::number(line->seq) + QLatin1Char(',') + QString::number(line->level) +
              QLatin1Char(',');
        AppendCsvField(&row, line->time);
        row.append(QLatin1Char(','));
        AppendCsvField(&row, line->component);
        row.append(QLatin1Char(','));
        AppendCsvField(&row, line->text);
        row.append(QLatin1String("\r\n"));
        out.append(row.toUtf8());
    }
    return out;
}

QByteArray OutputLinesJson(const std::vector<const OutputLine*>& lines) {
    QJsonArray array;
    for (const OutputLine* line : lines)
        array.append(QJsonObject{{QStringLiteral("seq"), qint64(line->seq)},
                                 {QStringLiteral("level"), int(line->level)},
                                 {QStringLiteral("time"), line->time},
                                 {QStringLiteral("component"), line->component},
                                 {QStringLiteral("text"), line->text}});
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
