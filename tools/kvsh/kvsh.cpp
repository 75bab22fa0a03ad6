/*
 * Entry point and command dispatcher of kvsh. Main parses the command line and registers the
 * library's log hook, then calls Dispatch. Dispatch checks options and argument counts before any
 * connection is opened, then hands off to one Cmd function. Each Cmd function makes library
 * requests through Session::Call and reports problems by throwing UsageError or Failure; Main
 * catches these, prints one line and returns the carried exit code. Shared state is limited to
 * three globals: the verbose flag, the stderr mutex and the running firmware engine, which lets
 * Ctrl-C reach an engine in progress.
 */
#include "kvsh.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "args.h"
#include "base/atomic_file.h"
#include "base/unsolicited_format.h"
#include "capture_decode.h"
#include "firmware/firmware.h"
#include "firmware/link_flash_device.h"
#include "fleet.h"
#include "frame.h"
#include "gbk.h"
#include "kvsh_records.h"
#include "kvsh_vocab.h"
#include "output.h"
#include "session.h"
#include "settings.h"
#include "snapshot_cmd.h"
#include "terminal_os.h"

namespace kvsh {

namespace {

using Words = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Output

// The library's log lines, shown with -v. Called on any thread; copies the ring entry at once.
std::mutex g_stderrMutex;
std::atomic<bool> g_verbose{false};
// Library text fields are fixed arrays that may lack a NUL, so strnlen bounds the copy.
// NoteLibraryLine always runs, even without -v. The stderr mutex keeps a line from interleaving
// with Main's failure message.
void PostLogLine(KVS_HWND, unsigned int, uintptr_t level, intptr_t entry) {
    const auto* e = reinterpret_cast<const KVS_LOG_ENTRY*>(entry);
    std::string text = Utf8(std::string(e->text, strnlen(e->text, sizeof e->text)));
    NoteLibraryLine(static_cast<unsigned>(level), text);
    if (!g_verbose.load()) return;
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    std::fprintf(stderr, "kvsh: [%.8s] (%u) %s\n", e->time, static_cast<unsigned>(level),
                 text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Helpers

void Arity(const Words& w, size_t min, size_t max, const std::string& command) {
    // w[0] is the command word, so min and max count only its arguments.
    size_t n = w.size() - 1;
    if (n < min) throw UsageError("missing arguments", command);
    if (n > max) throw UsageError("too many arguments", command);
}

// A configuration text's GBK form takes at most this many bytes (the message limit less its
// head and NUL).
constexpr size_t kMaxConfigBytes = 65522;
// Its UTF-8 form may be half as long again (three bytes for two); a longer file cannot fit.
constexpr size_t kMaxConfigFileBytes = kMaxConfigBytes * 3 / 2;
// The largest message; a request whose texts do not fit is refused before it is sent.
constexpr size_t kMaxMessageBytes = 65535;
// With the head and one NUL, 65535 - 12 - 1 gives the 65522 of kMaxConfigBytes. The UTF-8 limit is
// then 65522 * 3 / 2 = 98283 bytes.
constexpr size_t kHeadBytes = 12;

std::string ReadInputFile(const std::string& path, size_t maxBytes) {
    std::string text, error;
    if (!kvs::ReadRegularFile(path, maxBytes, &text, &error)) throw Failure(kExitUsage, error);
    return text;
}

// Refuses a request whose texts (GBK, each with its NUL) do not fit one message.
void CheckFits(const std::string& command, std::initializer_list<const std::string*> texts) {
    size_t total = kHeadBytes;
    // Each text adds its length plus a NUL. For example, "Motor1" alone gives 12 + 6 + 1 = 19
    // bytes.
    for (const std::string* t : texts) total += t->size() + 1;
    if (total > kMaxMessageBytes)
        throw UsageError("the names and values take " + std::to_string(total) +
                             " bytes; one request holds at most " +
                             std::to_string(kMaxMessageBytes),
                         command);
}

// Strict UTF-8 check: a configuration file with non-ASCII text that passes is UTF-8 (what
// `upload` printed); anything else is taken as the controller's own GBK text.
bool IsUtf8WithNonAscii(const std::string& s) {
    bool nonAscii = false;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // n is the count of continuation bytes: 0 for ASCII, 1 for 110xxxxx, 2 for 1110xxxx, 3 for
        // 11110xxx, and -1 for any other lead byte, which rejects the text.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // Lead bytes 0xC0 and 0xC1 could only encode ASCII in two bytes, so they are rejected as
        // not strict UTF-8.
        if (n < 0 || (n == 1 && c < 0xC2)) return false;
        // A sequence cut off at the end rejects the text. For "é" (C3 A9) at i = 0, n = 1 and 1 <
        // 2, so the A9 byte is checked next.
        if (n > 0 && i + static_cast<size_t>(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80)
                return false;
        nonAscii |= n > 0;
        i += static_cast<size_t>(n) + 1;
    }
    // Pure ASCII returns false and is sent as it is. This matches, because GBK and UTF-8 share
    // ASCII.
    return nonAscii;
}

std::string TypeName(unsigned type) {
    switch (type) {
        case KVS_TYPE_ENUM:
            return "enum";
        case KVS_TYPE_BOOL:
            return "bool";
        case KVS_TYPE_COMMAND:
            return "command";
        default:
            return "text";
    }
}

std::string RoleName(unsigned role) {
    return role == KVS_ROLE_RECEIVE ? "in" : role == KVS_ROLE_SEND ? "out" : "";
}

std::string Text(const KVS_RECORD& rec, unsigned i) {
    const char* t = KVS_RecordText(&rec, i);
    return t ? Utf8(t) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Commands

int CmdTree(Session& s) {
    // The controller reports a failure in two ways. A null answer means the request itself failed,
    // which s.Fail reports. A non-zero status means the controller refused it.
    const T_MSG_HEAD* r = s.Call("tree", [&] { return mKVS_GetComponentTree(s.Handle()); });
    if (!r) s.Fail("tree");
    if (KVS_STATUS(r) != 0) throw Failure(kExitRefused, "tree: refused by the controller");
    Json::Value types(Json::arrayValue);
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, r);
    while (KVS_RecordsNext(&it, &rec)) {
        if (rec.kind == KVS_KIND_COMPONENT) {
            Json::Value t(Json::objectValue);
            t["name"] = Text(rec, 0);
            t["flag"] = rec.flag;
            t["instances"] = Json::Value(Json::arrayValue);
            types.append(t);
        } else if (rec.kind == KVS_KIND_INSTANCE) {
            // Instance records that come before any component record go under a type with an empty
            // name and flag 0, so that none is dropped.
            if (types.empty()) {
                Json::Value t(Json::objectValue);
                t["name"] = "";
                t["flag"] = 0;
                t["instances"] = Json::Value(Json::arrayValue);
                types.append(t);
            }
            Json::Value i(Json::objectValue);
            i["name"] = Text(rec, 0);
            i["flag"] = rec.flag;
            types[types.size() - 1]["instances"].append(i);
        }
    }
    // it.bad is read only after the loop, which stops at the first record it cannot parse. The
    // records collected before that point are thrown away with the failure.
    if (it.bad) throw Failure(kExitRefused, "tree: malformed answer from the controller");
    if (s.Inv().json) {
        Json::Value v(Json::objectValue);
        v["types"] = types;
        PrintJson(v);
        return kExitOk;
    }
    for (const Json::Value& t : types) {
        PrintLine(t["name"].asString());
        for (const Json::Value& i : t["instances"]) PrintLine("  " + i["name"].asString());
    }
    return kExitOk;
}

int CmdAttrs(Session& s, const Words& w) {
    const std::string comp = Gbk(w[1]);
    CheckFits("attrs", {&comp});
    const T_MSG_HEAD* r =
        s.Call("attrs", [&] { return mKVS_GetComponentAttrInfo(s.Handle(), comp.c_str()); });
    if (!r) s.Fail("attrs " + w[1]);
    if (KVS_STATUS(r) != 0)
        throw Failure(kExitRefused, "attrs " + w[1] + ": refused by the controller (status " +
                                        std::to_string(KVS_STATUS(r)) + "; no such component?)");
    Json::Value attrs(Json::arrayValue);
    std::string name = w[1];
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, r);
    while (KVS_RecordsNext(&it, &rec)) {
        if (rec.kind == KVS_KIND_COMPONENT) {
            // A component record replaces the name as typed with the controller's own name for the
            // JSON output.
            name = Text(rec, 0);
            continue;
        }
        if (rec.kind != KVS_KIND_ATTRIBUTE) continue;
        Json::Value a(Json::objectValue);
        a["name"] = Text(rec, 0);
        a["value"] = Text(rec, 1);
        a["type"] = rec.type;
        a["type-name"] = TypeName(rec.type);
        a["flags"] = rec.flags;
        a["read-only"] = (rec.flags & KVS_FLAG_READONLY) != 0;
        a["shape"] = (rec.flags & KVS_FLAG_SHAPE) != 0;
        a["slot-flag"] = (rec.flags & KVS_FLAG_SLOT) != 0;
        a["role"] = rec.role;
        a["role-name"] = RoleName(rec.role);
        Json::Value options(Json::arrayValue);
        if (rec.type == KVS_TYPE_ENUM)
            for (unsigned i = 2; i < rec.texts; ++i) options.append(Text(rec, i));
        a["options"] = options;
        attrs.append(a);
    }
    if (it.bad) throw Failure(kExitRefused, "attrs: malformed answer from the controller");
    if (s.Inv().json) {
        Json::Value v(Json::objectValue);
        v["component"] = name;
        v["attributes"] = attrs;
        PrintJson(v);
        return kExitOk;
    }
    for (const Json::Value& a : attrs) {
        std::string line = a["name"].asString() + " = " + a["value"].asString() + "  [" +
                           a["type-name"].asString() + " " + std::to_string(a["type"].asUInt());
        if (a["read-only"].asBool()) line += ", ro";
        if (a["shape"].asBool()) line += ", shape";
        if (a["slot-flag"].asBool()) line += ", slot";
        if (!a["role-name"].asString().empty()) line += ", " + a["role-name"].asString();
        if (!a["options"].empty()) {
            line += ", options:";
            for (const Json::Value& o : a["options"]) line += " " + o.asString();
        }
        PrintLine(line + "]");
    }
    return kExitOk;
}

int CmdGet(Session& s, const Words& w) {
    const std::string comp = Gbk(w[1]);
    Words names(w.begin() + 2, w.end());
    Words values;
    // One name uses a single read; two or more use one batch request, whose answer must split into
    // exactly one value per name.
    if (names.size() == 1) {
        const std::string attr = Gbk(names[0]);
        CheckFits("get", {&comp, &attr});
        const char* v =
            s.Call("get", [&] { return mKVS_GetAttrVal(s.Handle(), comp.c_str(), attr.c_str()); });
        if (!v) s.Fail("get " + w[1] + " " + names[0]);
        values.push_back(Utf8(v));
    } else {
        // One batch request: "comp.attr;comp.attr;" answered by "v1;v2;".
        std::string list;
        for (const std::string& n : names) {
            // ';' separates the entries of a batch, so it cannot appear in a component or
            // attribute name.
            if (n.find(';') != std::string::npos || w[1].find(';') != std::string::npos)
                throw UsageError("names in a batch read cannot contain ';'", "get");
            list += comp + "." + Gbk(n) + ";";
        }
        CheckFits("get", {&list});
        const char* v = s.Call("get", [&] {
            return mKVS_GetBatchAttrVal(s.Handle(), list.c_str(), static_cast<int>(names.size()));
        });
        if (!v) s.Fail("get " + w[1]);
        auto split = SplitValueList(Utf8(v));
        if (split) values = *split;
        // When the answer cannot be split, values stays empty and the message reports 0 values.
        if (!split || values.size() != names.size())
            throw Failure(kExitRefused, "get: the controller answered " +
                                            std::to_string(values.size()) + " values for " +
                                            std::to_string(names.size()) + " attributes");
    }
    if (s.Inv().json) {
        Json::Value v(Json::objectValue), vals(Json::objectValue);
        v["component"] = w[1];
        // Values are keyed by the names as typed, so a name given twice leaves a single key
        // holding its last value.
        for (size_t i = 0; i < names.size(); ++i) vals[names[i]] = values[i];
        v["values"] = vals;
        PrintJson(v);
    } else if (names.size() == 1) {
        PrintLine(values[0]);
    } else {
        for (size_t i = 0; i < names.size(); ++i) PrintLine(names[i] + "=" + values[i]);
    }
    return kExitOk;
}

int SetValue(Session& s, const std::string& compUtf8, const std::string& attrUtf8,
             const std::string& valueUtf8, const std::string& what) {
    const std::string comp = Gbk(compUtf8), attr = Gbk(attrUtf8), value = Gbk(valueUtf8);
    CheckFits(what, {&comp, &attr, &value});
    bool ok = s.Call(what, [&] {
        return mKVS_SetAttributeVal(s.Handle(), comp.c_str(), attr.c_str(), value.c_str(), true);
    });
    if (!ok) s.Fail(what);
    return kExitOk;
}

// set COMPONENT ATTR VALUE [ATTR VALUE...]: one pair is one write, several go in one batch
// request ("comp.attr;comp.attr;" with "v1;v2;").
int CmdSet(Session& s, const Words& w) {
    // Arity allows 3 to 1001 arguments, so w has at least 4 words. Exactly 4 is one pair and a
    // single write. For example, "set M a 1 b 2" builds names "M.a;M.b;" and values "1;2;" with a
    // count of 2.
    if (w.size() == 4) return SetValue(s, w[1], w[2], w[3], "set " + w[1] + " " + w[2]);
    if ((w.size() - 2) % 2 != 0) throw UsageError("set takes ATTR VALUE pairs", "set");
    std::string names, values;
    for (size_t i = 2; i + 1 < w.size(); i += 2) {
        if (w[1].find(';') != std::string::npos || w[i].find(';') != std::string::npos ||
            w[i + 1].find(';') != std::string::npos)
            throw UsageError("names and values in a batch write cannot contain ';'", "set");
        names += Gbk(w[1]) + "." + Gbk(w[i]) + ";";
        values += Gbk(w[i + 1]) + ";";
    }
    const int count = static_cast<int>((w.size() - 2) / 2);
    CheckFits("set", {&names, &values});
    if (!s.Call("set", [&] {
            return mKVS_SetBatchAttrVal(s.Handle(), names.c_str(), values.c_str(), count, true);
        }))
        s.Fail("set " + w[1]);
    return kExitOk;
}

// The instances the component tree lists (GBK full names): of one type (GBK), or of every type
// when type is null. nullopt when the tree could not be read.
std::optional<std::set<std::string>> TreeInstances(Session& s, const std::string* type) {
    const T_MSG_HEAD* r = s.Call("tree", [&] { return mKVS_GetComponentTree(s.Handle()); });
    if (!r || KVS_STATUS(r) != 0) return std::nullopt;
    std::set<std::string> names;
    // inType records whether the current component section is the wanted type. With a null type,
    // every instance counts, including any listed before the first component.
    bool inType = type == nullptr;
    KVS_RECORD_ITER it;
    KVS_RECORD rec;
    KVS_RecordsBegin(&it, r);
    while (KVS_RecordsNext(&it, &rec)) {
        const char* text = KVS_RecordText(&rec, 0);
        if (!text) continue;
        // The type is compared in GBK, like the tree's texts, so the caller passes a GBK type.
        if (rec.kind == KVS_KIND_COMPONENT && type) inType = *type == text;
        if (rec.kind == KVS_KIND_INSTANCE && inType) names.insert(text);
    }
    if (it.bad) return std::nullopt;
    return names;
}

// A create or a delete is never sent twice by the library: when it got no answer it may have
// been carried out all the same. These read the tree to tell, and try once more only when it
// was not.
enum class Check { kDone, kNotDone, kUnknown };

// How a failed request ended, kept before further requests overwrite it.
struct FailedCall {
    int code;
    std::string text;
    bool noAnswer;
};
// The failure is captured right after the failed call, because the tree reads that follow would
// replace the session's last result.
FailedCall Failed(const Session& s) {
    return {s.ClassifyFailure(), s.FailureText(),
            mKVS_GetLastResult(s.Handle(), nullptr) == KVS_RESULT_NO_ANSWER};
}

int CmdAdd(Session& s, const Words& w) {
    const std::string type = Gbk(w[1]), none;
    CheckFits("add", {&type, &none});
    // The tree taken before the add lets a lost answer be resolved afterwards by comparing
    // instance sets.
    const auto before = TreeInstances(s, &type);
    std::string name;
    for (int attempt = 0; name.empty(); ++attempt) {
        if (const char* n = s.Call(
                "add", [&] { return mKVS_AddNewComponent(s.Handle(), type.c_str(), nullptr); })) {
            name = n;
            break;
        }
        const FailedCall failed = Failed(s);
        // The tree is read again only after a lost answer, and only when the first read succeeded.
        // Otherwise after is nullopt and the failure is thrown.
        const auto after = failed.noAnswer && before ? TreeInstances(s, &type) : std::nullopt;
        std::vector<std::string> created;
        // std::set keeps both sets sorted, as set_difference requires. created holds the instances
        // that appeared since the first read.
        if (after)
            std::set_difference(after->begin(), after->end(), before->begin(), before->end(),
                                std::back_inserter(created));
        // Exactly one new instance is taken as the one created. None on the first attempt loops to
        // one more add. Anything else throws.
        if (created.size() == 1) {
            name = created[0];
            std::fprintf(stderr,
                         "kvsh: add %s: the answer was lost, but the controller created %s\n",
                         w[1].c_str(), Utf8(name).c_str());
        } else if (!after || !created.empty() || attempt > 0) {
            // Not known whether it was created, or several appeared (another client): trying
            // again could create one too many.
            throw Failure(failed.code, "add " + w[1] + ": " + failed.text);
        }
    }
    if (s.Inv().json) {
        Json::Value v(Json::objectValue);
        v["name"] = Utf8(name);
        PrintJson(v);
    } else {
        PrintLine(Utf8(name));
    }
    return kExitOk;
}

int CmdDel(Session& s, const Words& w) {
    const std::string comp = Gbk(w[1]);
    CheckFits("del", {&comp});
    // Only a lost answer on the first attempt reads the tree. If comp is gone, the delete took
    // effect. If it is still there, the delete is sent once more, and a second failure throws at
    // once.
    for (int attempt = 0;; ++attempt) {
        if (s.Call("del", [&] { return mKVS_DelComponent(s.Handle(), comp.c_str()); }))
            return kExitOk;
        const FailedCall failed = Failed(s);
        const auto left =
            failed.noAnswer && attempt == 0 ? TreeInstances(s, nullptr) : std::nullopt;
        if (!left) throw Failure(failed.code, "del " + w[1] + ": " + failed.text);
        if (!left->count(comp)) {
            std::fprintf(stderr,
                         "kvsh: del %s: the answer was lost, but the controller deleted it\n",
                         w[1].c_str());
            return kExitOk;
        }
    }
}

// Splits a slot's full name at its last ':' (or, without one, its last '.'), as the library's
// KVS_SeparateFullName does but for names of any length. False when a part would be empty.
bool SplitSlotName(const std::string& full, std::string* comp, std::string* slot) {
    size_t sep = full.rfind(':');
    if (sep == std::string::npos) sep = full.rfind('.');
    // Each part must be non-empty. "Motor1:speed" gives "Motor1" and "speed", "a.b.c" gives "a.b"
    // and "c", and ":x" or "x:" is refused.
    if (sep == std::string::npos || sep == 0 || sep + 1 == full.size()) return false;
    *comp = full.substr(0, sep);
    *slot = full.substr(sep + 1);
    return true;
}

int CmdLink(Session& s, const Words& w, bool link) {
    const std::string command = link ? "link" : "unlink";
    std::string comp, attr;
    if (!SplitSlotName(Gbk(w[1]), &comp, &attr))
        throw UsageError("a receive slot is named COMPONENT:SLOT, not '" + w[1] + "'", command);
    std::string source, from, fromSlot;
    if (link) {
        source = Gbk(w[2]);
        // from and fromSlot serve only to check the form. The library receives the whole source
        // name.
        if (!SplitSlotName(source, &from, &fromSlot))
            throw UsageError("a send slot is named COMPONENT:SLOT, not '" + w[2] + "'", command);
    }
    // For unlink, source stays empty; it still counts one NUL byte toward the message size.
    CheckFits(command, {&comp, &attr, &source});
    if (!s.Call(command, [&] {
            return mKVS_SetAttributeLink(s.Handle(), comp.c_str(), attr.c_str(), source.c_str());
        }))
        s.Fail(command + " " + w[1]);
    return kExitOk;
}

int CmdUpload(Session& s, const Words& w) {
    const char* text = s.Call(
        "upload", [&] { return mKVS_UploadConfig(s.Handle()); }, 100.0);
    if (!text) s.Fail("upload");
    const std::string config = text;
    if (w.size() == 2) {
        const std::string& path = w[1];
        std::string error;
        // The file gets the controller's text unchanged, while stdout gets it converted to UTF-8.
        // download accepts either form back.
        if (!kvs::WriteFileAtomically(path, config.data(), config.size(), &error))
            throw Failure(kExitUsage, "upload: " + error);
        return kExitOk;
    }
    if (s.Inv().json) {
        Json::Value v(Json::objectValue);
        v["config"] = Utf8(config);
        PrintJson(v);
    } else {
        std::string out = Utf8(config);
        std::fwrite(out.data(), 1, out.size(), stdout);
        if (!out.empty() && out.back() != '\n') std::fputc('\n', stdout);
    }
    return kExitOk;
}

int CmdDownload(const Invocation& inv, const Words& w) {
    // Everything about the file is checked before the controller is touched.
    std::string text = ReadInputFile(w[1], kMaxConfigFileBytes);
    // The text is passed on as a C string, so an embedded NUL would silently cut it short.
    if (text.find('\0') != std::string::npos)
        throw Failure(kExitUsage, w[1] + " is not a configuration text (it holds NUL bytes)");
    if (IsUtf8WithNonAscii(text)) text = kvs::Utf8ToGbk(text);
    constexpr size_t kMax = kMaxConfigBytes;
    // The limit applies after conversion to GBK, since that is what is sent. The file limit above
    // only bounds what is read.
    if (text.size() > kMax)
        throw Failure(kExitUsage, w[1] + " holds " + std::to_string(text.size()) +
                                      " bytes; the controller takes at most " +
                                      std::to_string(kMax));
    // The session is opened only here, after every check on the file has passed.
    Session s(inv, "download");
    // The library waits 10 ms per byte of the message for this answer.
    const double wait = static_cast<double>(text.size() + 13) * 0.010;
    if (!s.Call(
            "download", [&] { return mKVS_DownloadConfig(s.Handle(), text.c_str()); }, wait))
        s.Fail("download " + w[1]);
    return kExitOk;
}

int CmdFlashSave(Session& s, const Words& w) {
    // Dispatch has already checked that w[2] is a single digit from '0' to '5', so slot is 0 to 5.
    uint8_t slot = static_cast<uint8_t>(w[2][0] - '0');
    if (!s.Call("flash save", [&] {
            return mKVS_ConfigFile_Operate(s.Handle(), KVS_CONFIG_SAVE_TO_FLASH, &slot, nullptr,
                                           nullptr, nullptr);
        })) {
        int code = s.ClassifyFailure();
        throw Failure(code,
                      std::string("保存配置文件到下位机Flash失败!") + " (" + s.FailureText() + ")");
    }
    return kExitOk;
}

StartupSettings ReadSettings(Session& s) {
    StartupSettings st;
    if (!s.Call("settings", [&] {
            return mKVS_ConfigFile_Operate(s.Handle(), KVS_CONFIG_READ_SETTINGS, &st.slot,
                                           &st.device, &st.serial, &st.record);
        })) {
        int code = s.ClassifyFailure();
        throw Failure(code, std::string("读取全局配置错误!") + " (" + s.FailureText() + ")");
    }
    return st;
}

int CmdSettings(const Invocation& inv, const Words& w) {
    if (w[1] == "show") {
        Arity(w, 1, 1, "settings");
        Session s(inv, "settings");
        StartupSettings st = ReadSettings(s);
        if (inv.json) {
            PrintJson(SettingsJson(st));
        } else {
            for (const auto& [label, value] : SettingsLines(st)) PrintLine(label + value);
        }
        return kExitOk;
    }
    if (w[1] != "set") throw UsageError("settings takes show or set", "settings");
    if (w.size() < 3) throw UsageError("settings set needs FIELD=VALUE", "settings");
    // Every assignment is checked before anything is read or written.
    std::string error;
    // All assignments are first applied to a default-built probe, so that a bad one fails before
    // the controller is contacted.
    StartupSettings probe;
    for (size_t i = 2; i < w.size(); ++i)
        if (!ApplySetting(probe, w[i], &error)) throw UsageError(error, "settings");
    Session s(inv, "settings");
    StartupSettings st = ReadSettings(s);
    // The assignments go onto the values read from the controller, so fields that were not named
    // keep their current values. The results are not checked again, because the probe has already
    // accepted them.
    for (size_t i = 2; i < w.size(); ++i) ApplySetting(st, w[i], &error);
    // The library receives pointers into this copy, while st keeps the values printed below as
    // they were applied.
    StartupSettings sent = st;
    if (!s.Call("settings set", [&] {
            return mKVS_ConfigFile_Operate(s.Handle(), KVS_CONFIG_WRITE_SETTINGS, &sent.slot,
                                           &sent.device, &sent.serial, &sent.record);
        })) {
        int code = s.ClassifyFailure();
        throw Failure(code, std::string("保存全局配置错误!") + " (" + s.FailureText() + ")");
    }
    if (inv.json) PrintJson(SettingsJson(st));
    std::fprintf(stderr, "kvsh: %s\n", "KVS启动参数改变，重启动后该参数生效!");
    return kExitOk;
}

// --- firmware ---------------------------------------------------------------------------------

std::atomic<kvs::fw::CFirmwareEngine*> g_firmware{nullptr};

void OnFirmwareInterrupt() {
    // The handler does nothing when no firmware operation has registered its engine.
    if (kvs::fw::CFirmwareEngine* e = g_firmware.load()) e->RequestStop();
}

// Every flash request under the session's watchdog, remembering whether the last one failed.
class CWatchedFlashDevice : public kvs::fw::IFlashDevice {
  public:
    // Each flash request from the engine runs through Session::Call under the name "firmware",
    // while the link device does the actual transfer. LastFailure asks the link directly.
    explicit CWatchedFlashDevice(Session& s) : m_s(s), m_link(s.Handle()) {}
    std::optional<std::string> GetAttr(const char* a) override {
        return m_s.Call("firmware", [&] { return m_link.GetAttr(a); });
    }
    bool SetAttr(const char* a, const std::string& v) override {
        return m_s.Call("firmware", [&] { return m_link.SetAttr(a, v); });
    }
    std::optional<std::vector<uint8_t>> GetMemData(const char* a) override {
        return m_s.Call("firmware", [&] { return m_link.GetMemData(a); });
    }
    bool SetMemData(const char* a, std::span<const uint8_t> d) override {
        return m_s.Call("firmware", [&] { return m_link.SetMemData(a, d); });
    }
    kvs::fw::FlashFailure LastFailure() const override { return m_link.LastFailure(); }

  private:
    Session& m_s;
    kvs::fw::CLinkFlashDevice m_link;
};

class ProgressView {
  public:
    // A progress bar is drawn only on a terminal and never with quiet set. A non-terminal gets
    // phase lines from Status instead.
    explicit ProgressView(bool quiet) : m_tty(!quiet && StderrIsTerminal()), m_quiet(quiet) {}
    ~ProgressView() { Finish(); }

    void Progress(kvs::fw::FirmwarePhase phase, int32_t done, int32_t total) {
        if (!m_tty || total <= 0) return;
        const char* name = phase == kvs::fw::FirmwarePhase::Backup  ? "备份"
                           : phase == kvs::fw::FirmwarePhase::Write ? "升级"
                                                                    : "校验";
        const int width = 30;
        // The arithmetic is done in 64 bits so that done * 100 cannot overflow. For example, done
        // 512 of total 2048 fills 7 of 30 cells and shows 25%.
        int filled = static_cast<int>(int64_t{done} * width / total);
        int percent = static_cast<int>(int64_t{done} * 100 / total);
        // The bar is redrawn only when the percent or the phase changes, and always at the last
        // step.
        if (percent == m_lastPercent && phase == m_lastPhase && done != total) return;
        m_lastPercent = percent;
        m_lastPhase = phase;
        std::fprintf(stderr, "\r%s [%s%s] %3d%% %d/%d", name, std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), percent, done, total);
        std::fflush(stderr);
        m_open = true;
    }
    // Phase lines come at most once a second; they are the progress of a non-terminal. The
    // final text (success or failure) is printed once by the caller.
    void Status(const std::string& text) {
        // Only status texts starting with that prefix are printed, and only when neither the bar
        // nor quiet is active.
        if (m_tty || m_quiet || text.rfind("正在", 0) != 0) return;
        std::fprintf(stderr, "kvsh: %s\n", text.c_str());
        std::fflush(stderr);
    }
    void Finish() {
        // The bar is ended with a newline only when one was drawn, so later stderr lines start on
        // a fresh line.
        if (m_open) std::fputc('\n', stderr);
        m_open = false;
    }

  private:
    bool m_tty, m_quiet;
    bool m_open = false;
    int m_lastPercent = -1;
    kvs::fw::FirmwarePhase m_lastPhase = kvs::fw::FirmwarePhase::Backup;
};

int CmdFirmware(const Invocation& inv, const Words& w) {
    const bool backup = w[1] == "backup";
    if (!backup && w[1] != "upgrade")
        throw UsageError("firmware takes backup or upgrade", "firmware");
    Arity(w, 2, 2, "firmware");
    const std::string& path = w[2];
    // An upgrade file must be readable before connecting. A backup path is written, not read, so
    // it is not checked here.
    if (!backup && !IsReadableRegularFile(path)) throw Failure(kExitUsage, "cannot read " + path);
    Session s(inv, "firmware");
    CWatchedFlashDevice device(s);
    ProgressView view(false);
    kvs::fw::FirmwareCallbacks cb;
    cb.progress = [&](kvs::fw::FirmwarePhase p, int32_t d, int32_t t) { view.Progress(p, d, t); };
    cb.status = [&](const std::string& t) { view.Status(t); };
    if (inv.verbose) {
        cb.debug = [&](const std::string& t) { std::fprintf(stderr, "kvsh: %s\n", t.c_str()); };
        cb.log = [&](kvs::fw::FirmwareLogLevel, const char* fn, const std::string& t) {
            std::fprintf(stderr, "kvsh: %s: %s\n", fn, t.c_str());
        };
    }
    kvs::fw::CFirmwareEngine engine(device, cb);
    // The engine is registered before the interrupt guard and cleared after the guard's scope
    // ends, so the handler reaches the engine only while it is alive.
    g_firmware.store(&engine);
    kvs::fw::FirmwareOutcome out;
    {
        CInterruptGuard interrupt(OnFirmwareInterrupt);
        out = backup ? engine.Backup(path) : engine.Upgrade(path);
    }
    g_firmware.store(nullptr);
    view.Finish();

    using kvs::fw::FirmwareResult;
    const std::string what = std::string("firmware ") + w[1] + ": ";
    // Stopped maps to kExitStopped. File and length problems map to usage failures, naming the
    // path. A verify error is a refusal. Any other result takes its code from the session's last
    // failure.
    switch (out.result) {
        case FirmwareResult::Done:
            break;
        case FirmwareResult::Stopped:
            throw Failure(kExitStopped, what + out.status);
        case FirmwareResult::CannotOpenFile:
        case FirmwareResult::LengthMismatch:
            throw Failure(kExitUsage, what + out.status + " " + path +
                                          (out.detail.empty() ? "" : " (" + out.detail + ")"));
        case FirmwareResult::VerifyError:
            throw Failure(kExitRefused, what + out.status);
        default: {
            int code = s.ClassifyFailure();
            throw Failure(code, what + out.status + " (" + s.FailureText() + ")");
        }
    }
    const kvs::fw::FlashGeometry& g = engine.Geometry();
    if (inv.json) {
        Json::Value v(Json::objectValue);
        v["operation"] = w[1];
        v["file"] = path;
        v["status"] = out.status;
        v["page-size"] = g.pageSize;
        v["pages"] = g.Pages();
        v["bytes"] = g.imageSize;
        v["block-size"] = g.blockSize;
        v["blocks"] = g.blockCount;
        // verified is true only for upgrades.
        v["verified"] = !backup;
        PrintJson(v);
    } else {
        std::fprintf(stderr, "kvsh: %s\n", out.status.c_str());
    }
    return kExitOk;
}

// --- monitor ------------------------------------------------------------------------------------

struct MonitorContext {
    bool json;
    std::mutex mutex;
};

// The device's unsolicited messages, as the program's output pane shows them (one formatter for
// both): a monitor event without value has an empty value (null in JSON).
void OnMonitorMessage(const unsigned char* msg, int length, void* user) {
    auto* ctx = static_cast<MonitorContext*>(user);
    // Formatting happens outside the lock, and only the printing is serialized, so that lines from
    // concurrent callbacks do not interleave.
    std::vector<Json::Value> events;
    std::vector<std::string> lines;
    for (const kvs::UnsolicitedLine& l : kvs::FormatUnsolicited(msg, length)) {
        lines.push_back(l.text);
        Json::Value e(Json::objectValue);
        switch (l.kind) {
            case kvs::UnsolicitedLine::Monitor:
                e["event"] = "monitor";
                e["attribute"] = l.name;
                e["value"] = l.hasValue ? Json::Value(l.value) : Json::Value(Json::nullValue);
                break;
            case kvs::UnsolicitedLine::Info:
                e["event"] = "info";
                e["level"] = l.level;
                e["text"] = l.name;
                break;
            case kvs::UnsolicitedLine::Unknown:
                e["event"] = "unknown";
                e["cmd"] = l.code;
                break;
        }
        events.push_back(e);
    }
    if (lines.empty()) return;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (ctx->json) {
        for (const Json::Value& e : events) PrintJson(e, true);
    } else {
        for (const std::string& l : lines) PrintLine(l);
        std::fflush(stdout);
    }
}

int CmdMonitor(Session& s) {
    // ctx lives on this stack frame, so the callback is unregistered on both the normal and the
    // exception path before the function returns.
    MonitorContext ctx{s.Inv().json, {}};
    mKVS_RegistRecvCallBack(s.Handle(), OnMonitorMessage, &ctx);
    std::fprintf(stderr, "kvsh: monitoring, Ctrl-C ends\n");
    std::fflush(stderr);
    try {
        WaitForInterrupt();
    } catch (const std::exception& e) {
        mKVS_RegistRecvCallBack(s.Handle(), nullptr, nullptr);
        throw Failure(kExitUsage, e.what());
    }
    mKVS_RegistRecvCallBack(s.Handle(), nullptr, nullptr);
    {
        // Taking the mutex waits for a callback that is printing at that moment before stdout is
        // flushed.
        std::lock_guard<std::mutex> lock(ctx.mutex);
        std::fflush(stdout);
    }
    return kExitOk;
}

int CmdBoot(const Invocation& inv, const Words& w) {
    // Each mode word maps to the number passed to mKVS_InBoot.
    static const std::map<std::string, int> kModes = {
        {"enter", 0}, {"leave", 1}, {"factory", 2}, {"normal", 3}};
    auto it = kModes.find(w[1]);
    if (it == kModes.end()) throw UsageError("boot takes enter, leave, factory or normal", "boot");
    // The boot loader may not know the key command, so no key is presented.
    Session s(inv, "boot", false);
    if (!s.Call(
            "boot", [&] { return mKVS_InBoot(s.Handle(), it->second); }, 0.5))
        throw Failure(kExitNoAnswer, "boot " + w[1] + ": no answer from the controller");
    return kExitOk;
}

int CmdUsbList(const Invocation& inv) {
    int indexes[64];
    // At most 64 indexes are requested, and n of them are printed.
    int n = KVS_GetUSBDevIndexs(indexes, 64);
    if (inv.json) {
        Json::Value v(Json::objectValue), list(Json::arrayValue);
        for (int i = 0; i < n; ++i) list.append(indexes[i]);
        v["indexes"] = list;
        PrintJson(v);
    } else {
        for (int i = 0; i < n; ++i) PrintLine(std::to_string(indexes[i]));
    }
    return kExitOk;
}

// --- decode -------------------------------------------------------------------------------------

// A capture is read whole; this bounds what kvsh takes into memory.
constexpr size_t kMaxCaptureBytes = size_t{1} << 30;

int CmdDecode(const Invocation& inv, const Words& w) {
    const std::string bytes = ReadInputFile(w[1], kMaxCaptureBytes);
    std::optional<uint8_t> key;
    // A key byte is computed only when a key was given. Without one, key stays empty for
    // DecodeCapture.
    if (inv.keyGiven) key = kvs::ComputeKeyByte(Gbk(inv.key).c_str());
    const std::string error = DecodeCapture(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            bytes.size(), key, [&](const DecodedFrame& f) {
                                                if (inv.json)
                                                    PrintJson(FrameJson(f), true);
                                                else
                                                    PrintLine(FormatFrame(f));
                                            });
    // DecodeCapture signals failure by returning a non-empty error text. Frames decoded before the
    // error have already been printed.
    if (!error.empty()) throw Failure(kExitUsage, w[1] + ": " + error);
    return kExitOk;
}

// --capture: the library captures every connection of the process into the file (also the
// several that diff and fleet open), as it does for any host with KVSH_CAPTURE; the file is
// created here first, so that one that cannot be written stops kvsh before anything is sent.
void StartCapture(const std::string& path) {
    // Opening with "wb" also empties an existing capture file before the library starts writing to
    // it.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw Failure(kExitUsage, "cannot write the capture " + path + ": " + std::strerror(errno));
    std::fclose(f);
    SetEnvironment("KVSH_CAPTURE", path);
}

// The command line, as the operation that the command's requests serve.
std::string CommandLine(const Words& w) {
    std::string s = "kvsh";
    for (const std::string& word : w) s += " " + word;
    return s;
}

int Dispatch(const Invocation& inv) {
    const Words& w = inv.words;
    const std::string& c = w[0];
    // help is answered before any other check, so it needs no valid options or connection.
    if (c == "help") {
        if (w.size() == 1) {
            std::fputs(GeneralHelp().c_str(), stdout);
            return kExitOk;
        }
        auto h = CommandHelp(w[1]);
        if (!h) throw UsageError("no command '" + w[1] + "'");
        std::fputs(h->c_str(), stdout);
        return kExitOk;
    }
    if (!CommandHelp(c)) throw UsageError("no command '" + c + "'");
    // The options are checked before --help, so a misplaced option fails even when help was asked
    // for.
    if (c != "fleet" &&
        (inv.jobsGiven || !inv.report.empty() || !inv.resume.empty() || !inv.backupDir.empty()))
        throw UsageError("--jobs, --report, --resume and --backup-dir belong to fleet", c);
    if (inv.includeVolatile && c != "diff") throw UsageError("--volatile belongs to diff", c);
    if (inv.help) {
        std::fputs(CommandHelp(c)->c_str(), stdout);
        return kExitOk;
    }
    // decode only reads a file, so it is dispatched before a capture is started or an operation
    // scope is opened.
    if (c == "decode") {
        Arity(w, 1, 1, c);
        if (!inv.capture.empty())
            throw UsageError(
                "decode reads a capture; --capture is for commands that talk to the controller", c);
        return CmdDecode(inv, w);
    }
    if (c == "usb" && !inv.capture.empty())
        throw UsageError("usb list opens no connection, so there is nothing to capture", c);
    if (!inv.capture.empty()) StartCapture(inv.capture);
    // Every request from here on is made within the scope of the command line as one operation.
    const OperationScope operation(CommandLine(w));
    if (c == "usb") {
        Arity(w, 1, 1, c);
        if (w[1] != "list") throw UsageError("usb takes list", c);
        return CmdUsbList(inv);
    }
    if (c == "download") {
        Arity(w, 1, 1, c);
        return CmdDownload(inv, w);
    }
    if (c == "settings") {
        if (w.size() < 2) throw UsageError("settings takes show or set", c);
        return CmdSettings(inv, w);
    }
    if (c == "firmware") {
        if (w.size() < 2) throw UsageError("firmware takes backup or upgrade", c);
        return CmdFirmware(inv, w);
    }
    if (c == "boot") {
        Arity(w, 1, 1, c);
        return CmdBoot(inv, w);
    }
    if (c == "snapshot") return CmdSnapshot(inv, w);
    if (c == "diff") return CmdDiff(inv, w);
    if (c == "fleet") return CmdFleet(inv, w);
    // The rest check their arguments, then connect.
    if (c == "tree" || c == "run" || c == "stop" || c == "restart" || c == "monitor")
        Arity(w, 0, 0, c);
    if (c == "attrs" || c == "add" || c == "del" || c == "unlink") Arity(w, 1, 1, c);
    // get needs a component and at least one attribute. set needs a component and at least one
    // pair, and CmdSet checks that the values come in pairs.
    if (c == "get") Arity(w, 2, 1000, c);
    if (c == "set") Arity(w, 3, 1001, c);
    if (c == "link") Arity(w, 2, 2, c);
    if (c == "upload") Arity(w, 0, 1, c);
    if (c == "flash") {
        Arity(w, 2, 2, c);
        if (w[1] != "save") throw UsageError("flash takes save SLOT", c);
        // The slot must be a single digit from 0 to 5; CmdFlashSave relies on this check.
        if (w[2].size() != 1 || w[2][0] < '0' || w[2][0] > '5')
            throw UsageError("the flash slot is 0-5, not '" + w[2] + "'", c);
    }
    // One session serves every remaining command, opened only after all argument checks have
    // passed.
    Session s(inv, c);
    if (c == "tree") return CmdTree(s);
    if (c == "attrs") return CmdAttrs(s, w);
    if (c == "get") return CmdGet(s, w);
    if (c == "set") return CmdSet(s, w);
    if (c == "add") return CmdAdd(s, w);
    if (c == "del") return CmdDel(s, w);
    if (c == "link") return CmdLink(s, w, true);
    if (c == "unlink") return CmdLink(s, w, false);
    if (c == "upload") return CmdUpload(s, w);
    if (c == "run") return SetValue(s, KVS_COMPONENT_MANAGER, KVS_ATTR_RUN_STATE, "true", "run");
    if (c == "stop") return SetValue(s, KVS_COMPONENT_MANAGER, KVS_ATTR_RUN_STATE, "false", "stop");
    if (c == "restart")
        return SetValue(s, KVS_COMPONENT_MANAGER, KVS_ATTR_RESTART, "true", "restart");
    if (c == "flash") return CmdFlashSave(s, w);
    if (c == "monitor") return CmdMonitor(s);
    throw UsageError("no command '" + c + "'");
}

}  // namespace

int Main(int argc, char** argv) {
    Words args = Utf8Arguments(argc, argv);
    // The first argument is the program's own name.
    args.erase(args.begin());
    Invocation inv;
    try {
        // KVSH_KEY from the environment is passed to the parser along with the arguments.
        inv = ParseCommandLine(args, std::getenv("KVSH_KEY"));
        if (inv.version) {
            std::printf("kvsh %s\n", KVSH_VERSION);
            return kExitOk;
        }
        if (inv.words.empty()) {
            if (inv.help) {
                std::fputs(GeneralHelp().c_str(), stdout);
                return kExitOk;
            }
            throw UsageError("no command given");
        }
        // Always registered: failures name the library's reason; -v prints every line.
        g_verbose = inv.verbose;
        KVS_RegistInfoPostFunc(PostLogLine);
        KVS_RegistInfoWnd(reinterpret_cast<KVS_HWND>(1));
        int code = Dispatch(inv);
        std::fflush(stdout);
        return code;
    } catch (const UsageError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvsh: %s\n%s\n", e.what(), CommandUsage(e.command).c_str());
        return e.code;
    } catch (const Failure& e) {
        std::fflush(stdout);
        // Failure messages take the stderr mutex, like PostLogLine, so a library line from another
        // thread cannot split them.
        std::lock_guard<std::mutex> lock(g_stderrMutex);
        std::fprintf(stderr, "kvsh: %s\n", e.what());
        return e.code;
    } catch (const std::exception& e) {
        // Never an abort: every other failure still ends with a line and a status.
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(g_stderrMutex);
        std::fprintf(stderr, "kvsh: %s\n", e.what());
        return kExitUsage;
    }
}

}  // namespace kvsh
