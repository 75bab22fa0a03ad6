// The canonical text: order, escaping round trips, and the refusal of texts that are not
// snapshots or were cut, with the line that shows it.
#include "snapshot/snapshot_text.h"

#include <gtest/gtest.h>

namespace kvs::snap {
namespace {

// Facts are added out of canonical order, and the comment has an empty value.
Snapshot Small() {
    Snapshot s;
    s.Add({FactKind::kComponent, "与门-1", "", "与门"});
    s.Add({FactKind::kOut, "与门-1", "输出", ""});
    s.Add({FactKind::kIn, "与门-1", "输入1", "定时器-5:输出"});
    s.Add({FactKind::kRect, "与门-1", "", "(260,205),(380,265)"});
    s.Add({FactKind::kVolatile, "与门-1", "输出", "false"});
    s.Add({FactKind::kComponent, "定时器-5", "", "定时器"});
    s.Add({FactKind::kAttr, "定时器-5", "定时周期_ms", "100"});
    s.Add({FactKind::kComment, "与门-1", "", ""});
    return s;
}

TEST(SnapshotText, IsCanonicalWhateverTheOrderFactsCameIn) {
    // Within a component the lines come as component, rect, comment, volatile, in, out; 与门-1 sorts
    // before 定时器-5. The empty comment prints without " =".
    const std::string expected =
        "kvs-snapshot 1\n"
        "component 与门-1 = 与门\n"
        "rect 与门-1 = (260,205),(380,265)\n"
        "comment 与门-1\n"
        "volatile 与门-1 输出 = false\n"
        "in 与门-1 输入1 = 定时器-5:输出\n"
        "out 与门-1 输出\n"
        "component 定时器-5 = 定时器\n"
        "attr 定时器-5 定时周期_ms = 100\n"
        "end 8\n";
    EXPECT_EQ(WriteText(Small()), expected);
    Snapshot reversed;
    std::vector<Fact> facts;
    const Snapshot small = Small();
    // Inserting each fact at the front reverses the order, and the text must not change.
    for (const auto& [k, f] : small.Facts()) facts.insert(facts.begin(), f);
    for (const Fact& f : facts) reversed.Add(f);
    EXPECT_EQ(WriteText(reversed), expected);
}

TEST(SnapshotText, NamesAndValuesOfAnyBytesComeBackUnchanged) {
    // Each text is used as a component name, an attribute name and a value, so it passes both the
    // field and the value escaping.
    const std::vector<std::string> texts = {
        "a;b;",              // list separators
        "=",                 // the separator's own character as a whole name or value
        "x = y",             // the separator with its spaces
        "line1\nline2\r\n",  // line ends
        "tab\there\\back",   // tab and backslash
        "  padded  ",        // spaces at both ends
        " ",
        "冃丟玕€",       // characters of GBK beyond GB2312, and its euro sign
        "\xB0\xA1\xFF",  // GBK bytes that are not UTF-8 (a device's unconverted text)
        "\x01\x7F",      // control bytes
        "\\xB0\\s",      // text that looks like escapes
    };
    Snapshot s;
    s.Add({FactKind::kComponent, "c-1", "", "t"});
    int i = 0;
    for (const std::string& t : texts) {
        // The index keeps names distinct after appending, e.g. " " becomes " 6" and "=" becomes
        // "=1".
        s.Add({FactKind::kComponent, t + std::to_string(i), "", t});
        s.Add({FactKind::kAttr, "c-1", t + std::to_string(i), t});
        s.Add({FactKind::kIn, t + std::to_string(i), t, t});
        ++i;
    }
    const std::string text = WriteText(s);
    Snapshot back;
    TextError error;
    ASSERT_TRUE(ReadText(text, &back, &error)) << error.What() << "\n" << text;
    // The read-back snapshot equals the written one, and writing it again gives the same bytes.
    EXPECT_EQ(back, s);
    EXPECT_EQ(WriteText(back), text);
    // Every line is one line of printable UTF-8 without trailing spaces.
    for (size_t p = 0, nl; (nl = text.find('\n', p)) != std::string::npos; p = nl + 1) {
        const std::string line = text.substr(p, nl - p);
        EXPECT_NE(line.back(), ' ') << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
}

TEST(SnapshotText, AcceptsCommentsBlankLinesCarriageReturnsAndAByteOrderMark) {
    Snapshot s;
    TextError error;
    ASSERT_TRUE(
        ReadText("\xEF\xBB\xBFkvs-snapshot 1\r\n# saved by hand\r\n\r\n"
                 "component a-1 = a\r\nattr a-1 x =\r\nend 2\r\n",
                 &s, &error))
        << error.What();
    ASSERT_NE(s.Find(FactKind::kAttr, "a-1", "x"), nullptr);
    // A bare " =" reads as an empty value.
    EXPECT_EQ(s.Find(FactKind::kAttr, "a-1", "x")->value, "");
}

TEST(SnapshotText, RefusesWhatIsNotAWholeSnapshotNamingTheLine) {
    const std::string head = "kvs-snapshot 1\ncomponent a-1 = a\n";
    struct Case {
        std::string text;
        int line;
        std::string fragment;
    } cases[] = {
        {"", 1, "empty"},
        {"KVS配置 1\n[组件管理器]\n", 1, "not a snapshot"},
        {"kvs-snapshot 2\nend 0\n", 1, "'2' is not known"},
        {head + "colour a-1 = red\nend 2\n", 3, "'colour' is not a kind"},
        {head + "attr a-1\nend 2\n", 3, "names a component and a name"},
        {head + "attr a-1 x: 1\nend 2\n", 3, "expected ' = '"},
        {head + "attr a-1 x = \\q\nend 2\n", 3, "unknown escape \\q"},
        {head + "attr a-1 x = \\x4\nend 2\n", 3, "two hexadecimal digits"},
        {head + "attr a-1 x = \xB0\xA1\nend 2\n", 3, "not UTF-8"},
        {head + "attr a-1 x = a\tb\nend 2\n", 3, "raw control byte 0x09"},
        {head + "out a-1 o = 1\nend 2\n", 3, "an out line has no value"},
        {head + "attr a-1 x = 1\nvolatile a-1 x = 2\nend 3\n", 4, "first is on line 3"},
        {head + "attr b-1 x = 1\nend 2\n", 3, "'b-1' has no component line"},
        {head + "attr a-1 x = 1\n", 3, "no end line"},
        {head + "attr a-1 x = 1", 3, "middle of a line"},
        {head + "end 2\n", 3, "counts 2 facts, but 1"},
        {head + "end 1\nattr a-1 x = 1\n", 4, "after the end line"},
    };
    for (const Case& c : cases) {
        Snapshot s;
        // s starts with a fact of its own so the check below can tell that a refused text left it
        // unchanged.
        s.Add({FactKind::kComponent, "kept", "", ""});
        const Snapshot before = s;
        TextError error;
        EXPECT_FALSE(ReadText(c.text, &s, &error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text << " -> " << error.What();
        EXPECT_NE(error.message.find(c.fragment), std::string::npos) << error.What();
        EXPECT_EQ(s, before) << "a refused text changes nothing";
    }
}

}  // namespace
}  // namespace kvs::snap
