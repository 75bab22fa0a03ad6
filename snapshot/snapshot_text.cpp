/*
 * Turns a Snapshot into its canonical text and back. WriteText writes the header, then one
 * FormatFact line per fact in the order Snapshot::Facts yields them, then "end N"; FormatFact runs
 * each field and value through Escape, so a raw space inside a line only ever separates fields.
 * ReadText reads line by line: header first, then each fact through ParseFact (kind word, one or
 * two fields as HasName decides, an optional " = value"), adding it to a local Snapshot and noting
 * its line in lineOf for messages. Only when the end line's count matches and every fact has a
 * component line is the result moved into *snapshot, so a refusal leaves the caller's snapshot as
 * it was.
 */
#include "snapshot/snapshot_text.h"

#include <cstdio>
#include <map>
#include <optional>

#include "snapshot/utf8.h"

namespace kvs::snap {

namespace {

// ReadText checks for "end " and then takes the count with line.substr(4), so that code relies on
// this word having three letters.
constexpr const char* kEndWord = "end";

// Writes one byte as the four characters "\xHH" with upper-case digits; buf holds those four and
// the terminator, e.g. 0x7F gives "\x7F".
void AppendHex(std::string* out, unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    *out += buf;
}

// field: every space is escaped (fields are separated by spaces); otherwise only the spaces at
// the start and end, which editors and eyes lose.
void Escape(const std::string& s, bool field, std::string* out) {
    // Both are npos when s is empty or all spaces, and then every space counts as an edge. For "
    // padded  ", first is 2 and last is 7, so indices 0, 1, 8 and 9 become "\s" and no space
    // inside does; " " alone becomes "\s".
    const size_t first = s.find_first_not_of(' ');
    const size_t last = s.find_last_not_of(' ');
    // Each step consumes either one byte or one whole UTF-8 sequence, so a multi-byte character is
    // never split by the checks below.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ') {
            const bool edge = first == std::string::npos || i < first || i > last;
            *out += field || edge ? "\\s" : " ";
            ++i;
        } else if (c == '\\') {
            *out += "\\\\";
            ++i;
        } else if (c == '\n') {
            *out += "\\n";
            ++i;
        } else if (c == '\r') {
            *out += "\\r";
            ++i;
        } else if (c == '\t') {
            *out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            AppendHex(out, c);
            ++i;
        } else if (c < 0x80) {
            *out += static_cast<char>(c);
            ++i;
        } else if (size_t n = Utf8Length(s, i)) {
            out->append(s, i, n);
            i += n;
        } else {
            AppendHex(out, c);
            ++i;
        }
    }
}

// Accepts both letter cases and returns -1 for anything else, which Unescape takes as a refusal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes Escape; also checks that the raw text is UTF-8 without control bytes.
bool Unescape(const std::string& s, std::string* out, std::string* why) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Tab is refused here too: Escape never writes any control byte raw, so one can only come
        // from text edited by hand.
        if (c < 0x20 || c == 0x7F) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "a raw control byte 0x%02X (write it as \\x%02X)", c, c);
            *why = buf;
            return false;
        }
        // Non-ASCII bytes must form sequences Utf8Length accepts; anything else must be written as
        // \xHH.
        if (c >= 0x80) {
            const size_t n = Utf8Length(s, i);
            if (!n) {
                *why = "bytes that are not UTF-8 (write them as \\xHH)";
                return false;
            }
            out->append(s, i, n);
            i += n;
            continue;
        }
        if (c != '\\') {
            *out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A backslash as the last byte gives '\0', which falls to the default case and is reported
        // as a backslash at the end of the line.
        const char e = i + 1 < s.size() ? s[i + 1] : '\0';
        switch (e) {
            case '\\':
                *out += '\\';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 's':
                *out += ' ';
                break;
            case 'x': {
                // Both digits must exist and be hexadecimal: "\x4" at the end of a line makes l -1
                // and is refused. The decoded byte may be any value, control or non-UTF-8 bytes
                // included, which is how Escape's hex escapes come back.
                const int h = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
                const int l = i + 3 < s.size() ? HexDigit(s[i + 3]) : -1;
                if (h < 0 || l < 0) {
                    *why = "a \\x escape without two hexadecimal digits";
                    return false;
                }
                *out += static_cast<char>(h * 16 + l);
                // Skips the backslash, the x and both digits; continue bypasses the two-character
                // step below.
                i += 4;
                continue;
            }
            default:
                *why = e ? std::string("an unknown escape \\") + e : "a \\ at the end of the line";
                return false;
        }
        i += 2;
    }
    return true;
}

// Built once on first use; a word not in the map, such as "colour", gives nullopt and ParseFact
// refuses the line.
std::optional<FactKind> KindFromWord(const std::string& word) {
    static const std::map<std::string, FactKind> kKinds = {{"component", FactKind::kComponent},
                                                           {"rect", FactKind::kRect},
                                                           {"route", FactKind::kRoute},
                                                           {"comment", FactKind::kComment},
                                                           {"attr", FactKind::kAttr},
                                                           {"volatile", FactKind::kVolatile},
                                                           {"in", FactKind::kIn},
                                                           {"out", FactKind::kOut}};
    auto it = kKinds.find(word);
    if (it == kKinds.end()) return std::nullopt;
    return it->second;
}

// These kinds carry a name after the component (attribute or slot); component, rect, route and
// comment carry only the component.
bool HasName(FactKind kind) {
    return kind == FactKind::kAttr || kind == FactKind::kVolatile || kind == FactKind::kIn ||
           kind == FactKind::kOut;
}

// The next space-separated token of line from *pos (which is left at the space after it).
std::string Token(const std::string& line, size_t* pos) {
    // With no later space the token runs to the end of the line and *pos becomes line.size(); two
    // spaces in a row yield an empty token.
    size_t end = line.find(' ', *pos);
    if (end == std::string::npos) end = line.size();
    std::string t = line.substr(*pos, end - *pos);
    *pos = end;
    return t;
}

// One fact line; false and *why when it is not one.
bool ParseFact(const std::string& line, Fact* fact, std::string* why) {
    size_t pos = 0;
    const std::string word = Token(line, &pos);
    const std::optional<FactKind> kind = KindFromWord(word);
    if (!kind) {
        *why = "'" + word + "' is not a kind of fact";
        return false;
    }
    fact->kind = *kind;
    const int fields = HasName(*kind) ? 2 : 1;
    for (int k = 0; k < fields; ++k) {
        // pos at the line's end means a field is missing: "attr a-1" ends after the component and
        // is refused for lacking a name.
        if (pos >= line.size()) {
            *why = std::string("a ") + word + " line names " +
                   (fields == 2 ? "a component and a name" : "a component");
            return false;
        }
        // Fields never contain a raw space (Escape writes "\s"), so the single space here is the
        // separator.
        ++pos;  // the space before the field
        std::string raw = Token(line, &pos), field;
        if (!Unescape(raw, &field, why)) return false;
        (k == 0 ? fact->component : fact->name) = std::move(field);
    }
    std::string value;
    if (pos < line.size()) {
        // Everything after " = " is the value, inner spaces included, because Escape leaves only a
        // value's edge spaces escaped.
        if (line.compare(pos, 3, " = ") == 0) {
            if (!Unescape(line.substr(pos + 3), &value, why)) return false;
        } else if (line.compare(pos, std::string::npos, " =") != 0) {
            *why = "expected ' = ' and the value after the " +
                   std::string(fields == 2 ? "component and name" : "component");
            return false;
        }
    }
    // Only a non-empty value is refused, so "out a-1 o =" still reads as an out line.
    if (*kind == FactKind::kOut && !value.empty()) {
        *why = "an out line has no value";
        return false;
    }
    fact->value = std::move(value);
    return true;
}

}  // namespace

// KindWord gives the kind's word; the component, and the name for the kinds that have one, are
// escaped as fields so their spaces become "\s".
std::string FormatFact(const Fact& fact) {
    std::string line = KindWord(fact.kind);
    line += ' ';
    Escape(fact.component, true, &line);
    if (HasName(fact.kind)) {
        line += ' ';
        Escape(fact.name, true, &line);
    }
    // An empty value is left out entirely, e.g. "comment 与门-1", and ReadText reads the missing
    // part back as an empty value, so the round trip holds.
    if (!fact.value.empty()) {
        line += " = ";
        Escape(fact.value, false, &line);
    }
    return line;
}

// The order is whatever Facts() yields, which the tests show to be the same for any insertion
// order.
std::string WriteText(const Snapshot& snapshot) {
    std::string text = kTextHeader;
    text += '\n';
    for (const auto& [key, fact] : snapshot.Facts()) {
        text += FormatFact(fact);
        text += '\n';
    }
    text += kEndWord;
    // The count lets ReadText tell a text cut at a line end from a whole one; Small() in the tests
    // gives "end 8".
    text += ' ' + std::to_string(snapshot.Size()) + '\n';
    return text;
}

std::string TextError::What() const { return "line " + std::to_string(line) + ": " + message; }

bool ReadText(const std::string& text, Snapshot* snapshot, TextError* error) {
    // Every refusal goes through this, setting both fields and returning false, so each check is a
    // single return statement.
    auto fail = [&](int line, const std::string& message) {
        error->line = line;
        error->message = message;
        return false;
    };
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // a byte order mark some editors add
    Snapshot result;
    // The line of each accepted fact, by key, used to name the first line of a duplicate and the
    // line of a fact without a component.
    std::map<Snapshot::Key, int> lineOf;
    int number = 0;
    bool ended = false;
    while (pos < text.size()) {
        ++number;
        // A final line without "\n" is taken as a cut file, which is why WriteText ends every
        // line, the end line included, with one.
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            return fail(number, "the text stops in the middle of a line (cut off?)");
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        // Drops one "\r" so texts saved with CRLF line ends read the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1) {
            if (line != kTextHeader) {
                // A header with another version is told apart from other text: substr(13) is what
                // follows "kvs-snapshot ", so "kvs-snapshot 2" gives "'2' is not known".
                if (line.rfind("kvs-snapshot ", 0) == 0)
                    return fail(1, "snapshot format '" + line.substr(13) +
                                       "' is not known (this reads " + kTextHeader + ")");
                return fail(
                    1, std::string("not a snapshot (it must start with '") + kTextHeader + "')");
            }
            continue;
        }
        // Checked before the blank and comment skip, so even a blank line after the end line is
        // refused.
        if (ended) return fail(number, "text after the end line");
        // Blank and "#" lines are skipped without becoming facts, though they still advance the
        // line number.
        if (line.empty() || line[0] == '#') continue;
        // The count is compared as text with result.Size(): for head + "end 2" only one fact came
        // before, giving "counts 2 facts, but 1".
        if (line.rfind(std::string(kEndWord) + ' ', 0) == 0) {
            const std::string count = line.substr(4);
            if (count != std::to_string(result.Size()))
                return fail(number, "the end line counts " + count + " facts, but " +
                                        std::to_string(result.Size()) +
                                        " came before it (lines lost?)");
            ended = true;
            continue;
        }
        Fact fact;
        std::string why;
        if (!ParseFact(line, &fact, &why)) return fail(number, why);
        // The key and the message text are taken before the fact is moved into Add.
        const Snapshot::Key key = Snapshot::KeyOf(fact);
        const std::string what = std::string(KindWord(fact.kind)) + " line of '" + fact.component +
                                 (fact.name.empty() ? "" : " " + fact.name) + "'";
        // Add refuses a second fact with the same key; the tests show an attr and a volatile line
        // for the same component and name collide this way.
        if (!result.Add(std::move(fact)))
            return fail(number, "a second " + what + " (the first is on line " +
                                    std::to_string(lineOf[key]) + ")");
        lineOf[key] = number;
    }
    // number stays 0 only for an empty text or one holding just the byte order mark.
    if (number == 0) return fail(1, "the file is empty");
    if (!ended) return fail(number, "the snapshot has no end line (cut off?)");
    // Done after all lines because facts may come before their component's line; the first orphan
    // in canonical order is reported at its own line.
    for (const auto& [key, fact] : result.Facts())
        if (!result.Find(FactKind::kComponent, fact.component))
            return fail(lineOf[key], "'" + fact.component + "' has no component line");
    *snapshot = std::move(result);
    return true;
}

}  // namespace kvs::snap
