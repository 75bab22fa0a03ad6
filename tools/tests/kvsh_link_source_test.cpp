// The conversion of the device's texts for snapshots: GBK to UTF-8 without losing a byte.
#include <gtest/gtest.h>

#include "gbk.h"
#include "link_snapshot_source.h"

namespace kvsh {
namespace {

TEST(GbkToUtf8Kept, ConvertsGbkAndKeepsBytesThatAreNot) {
    const std::string gbk = kvs::Utf8ToGbk("定时器-1 冃丟?");
    struct Case {
        std::string in, out;
    } cases[] = {
        {gbk, "定时器-1 冃丟?"},               // all GBK, '?' of its own kept
        {gbk + "\x80", "定时器-1 冃丟?€"},     // code page 936's one-byte euro sign
        {gbk + "\xFF", "定时器-1 冃丟?\xFF"},  // a byte GBK does not know
        {"\x80\xFF", "€\xFF"},
        {"\xFF" + gbk, "\xFF定时器-1 冃丟?"},
        {"a\x81", "a\x81"},                         // a lead byte cut off at the end
        {"\x81\x20" + gbk, "\x81 定时器-1 冃丟?"},  // a lead byte before a non-trail byte
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(GbkToUtf8Kept(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace kvsh
