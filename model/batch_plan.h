// How a list of values to read becomes batch read requests (command 18): one request carries a
// name list "comp.attr;comp.attr;" behind the 12-byte message head, and a request that grows
// past one UDP datagram goes out in pieces with a 10 ms pause between them. Pure functions, so
// that every reader of many values (the diagram's load, the live values) splits the same way.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The largest request message the batch reads are planned for: a frame (message + 6 bytes of
// frame head) of 1200 bytes still leaves as one UDP datagram, without the 10 ms pause the link
// puts between the pieces of a longer one; over serial and USB it keeps a request short enough
// that a user's request waits behind it only briefly.
inline constexpr int kBatchMessageLimit = 1194;

// The bytes of the request message that reads these names in one batch: the head, the GBK
// name list with a ';' after each entry, and its terminating NUL.
int BatchMessageBytes(const QStringList& names);

// Splits names, in their order, into groups whose batch request stays within maxMessageBytes
// (BatchMessageBytes of each group <= maxMessageBytes). A name that does not fit even alone
// forms a group of its own. No empty groups; an empty list gives none.
std::vector<QStringList> SplitBatchNames(const QStringList& names, int maxMessageBytes);

// Whether a name can travel in a batch name list: "comp.attr" with a non-empty component and
// attribute and no ';' (which would end the entry early). Other names are read one at a time.
bool BatchListable(const QString& name);

// The entry of a name list for an attribute: "comp.attr".
QString BatchName(const QString& component, const QString& attribute);

// The values of a batch reply that should hold count values, each ended by ';' (a last value
// without its ';' is taken as it stands). False, values untouched, when the reply holds another
// number of values: a value holding ';' or a cut reply cannot be matched to its names.
bool BatchValuesOf(const QString& reply, qsizetype count, QStringList* values);
