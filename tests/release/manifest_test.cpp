#include "release/manifest.h"

#include <gtest/gtest.h>

namespace zr::release {
namespace {

struct Case {
    const char* name;
    std::string body;
    std::optional<Release> expected;
};

const Release k_plain{.version = "1.2.3", .size = 1024, .signature = "c2ln"};

std::string with_nul() {
    return std::string("{\"version\":\"1\\u0000\",\"size\":1,\"signature\":\"s\"}");
}

// clang-format off
const Case k_cases[] = {
    // name                     body / expected
    {"object",                    R"({"version":"1.2.3","size":1024,"signature":"c2ln"})", k_plain},
    {"any key order",             R"({"signature":"c2ln","size":1024,"version":"1.2.3"})", k_plain},
    {"white space around",        " \t\r\n{ \"version\" : \"1.2.3\" , \"size\" : 1024 , \"signature\" : \"c2ln\" }\n ", k_plain},
    {"escapes in strings",        R"({"version":"v\u0031\n\"x\"","size":0,"signature":"a\/b"})", Release{"v1\n\"x\"", 0, "a/b"}},
    {"escaped key name",          R"({"vers\u0069on":"1.2.3","size":1024,"signature":"c2ln"})", k_plain},
    {"UTF-8 version",             "{\"version\":\"верс\xC3\xA9\",\"size\":1,\"signature\":\"s\"}", Release{"верс\xC3\xA9", 1, "s"}},
    {"NUL escape kept",           with_nul(), Release{std::string("1\0", 2), 1, "s"}},
    {"largest size",              R"({"version":"v","size":18446744073709551615,"signature":"s"})", Release{"v", 18446744073709551615u, "s"}},
    {"unknown keys ignored",      R"({"notes":{"a":[1,{"b":null}],"a":2},"version":"1.2.3","x":-1.5e3,"size":1024,"y":[],"signature":"c2ln","z":true})", k_plain},
    {"array of three",            R"(["1.2.3",1024,"c2ln"])", k_plain},
    {"ignored huge numbers",      R"({"build":1e999,"n":-1e-999,"big":123456789012345678901234567890123456789e400,"version":"1.2.3","size":1024,"signature":"c2ln"})", k_plain},
    {"ignored lone surrogates",   R"({"notes":"\ud800 \udfff x\ud83d","\udc00":[{"\ud800":1}],"version":"1.2.3","size":1024,"signature":"c2ln"})", k_plain},
    {"ignored deep values",       R"({"n":[[],{},[{"a":[true,false,null,"x",0,-0.5E+2]}]],"version":"1.2.3","size":1024,"signature":"c2ln"})", k_plain},
    {"surrogate pair escape",     R"({"version":"\ud83d\ude00","size":1,"signature":"s"})", Release{"\xF0\x9F\x98\x80", 1, "s"}},
    {"distinct lone surrogates",  R"({"\ud800":1,"\udbff":2,"version":"v","size":1,"signature":"s"})", Release{"v", 1, "s"}},

    {"size above 2^64-1",         R"({"version":"v","size":18446744073709551616,"signature":"s"})", std::nullopt},
    {"size negative",             R"({"version":"v","size":-1,"signature":"s"})", std::nullopt},
    {"size minus zero",           R"({"version":"v","size":-0,"signature":"s"})", std::nullopt},
    {"size fraction",             R"({"version":"v","size":1.0,"signature":"s"})", std::nullopt},
    {"size exponent",             R"({"version":"v","size":1e3,"signature":"s"})", std::nullopt},
    {"size string",               R"({"version":"v","size":"1024","signature":"s"})", std::nullopt},
    {"size null",                 R"({"version":"v","size":null,"signature":"s"})", std::nullopt},
    {"size leading zero",         R"({"version":"v","size":01,"signature":"s"})", std::nullopt},
    {"size plus sign",            R"({"version":"v","size":+1,"signature":"s"})", std::nullopt},
    {"version number",            R"({"version":1,"size":1,"signature":"s"})", std::nullopt},
    {"version object",            R"({"version":{},"size":1,"signature":"s"})", std::nullopt},
    {"signature null",            R"({"version":"v","size":1,"signature":null})", std::nullopt},
    {"signature array",           R"({"version":"v","size":1,"signature":["s"]})", std::nullopt},
    {"signature missing",         R"({"version":"v","size":1})", std::nullopt},
    {"version missing",           R"({"size":1,"signature":"s"})", std::nullopt},
    {"size missing",              R"({"version":"v","signature":"s"})", std::nullopt},
    {"key twice",                 R"({"version":"v","size":1,"size":1,"signature":"s"})", std::nullopt},
    {"key twice via escape",      R"({"version":"v","size":1,"signatur\u0065":"s","signature":"s"})", std::nullopt},
    {"unknown key twice",         R"({"version":"v","size":1,"signature":"s","notes":1,"notes":2})", std::nullopt},
    {"text after value",          R"({"version":"v","size":1,"signature":"s"} x)", std::nullopt},
    {"second value after",        R"({"version":"v","size":1,"signature":"s"}{})", std::nullopt},
    {"byte-order mark",           "\xEF\xBB\xBF{\"version\":\"v\",\"size\":1,\"signature\":\"s\"}", std::nullopt},
    {"invalid UTF-8 in string",   "{\"version\":\"\xC3\x28\",\"size\":1,\"signature\":\"s\"}", std::nullopt},
    {"lone surrogate escape",     R"({"version":"\ud800","size":1,"signature":"s"})", std::nullopt},
    {"lone low surrogate",        R"({"version":"v","size":1,"signature":"\udc00s"})", std::nullopt},
    {"size too large for double", R"({"version":"v","size":1e999,"signature":"s"})", std::nullopt},
    {"same lone surrogate twice", R"({"\ud800":1,"\ud800":2,"version":"v","size":1,"signature":"s"})", std::nullopt},
    {"ignored value not JSON",    R"({"notes":[1,],"version":"v","size":1,"signature":"s"})", std::nullopt},
    {"ignored bad escape",        R"({"notes":"\x","version":"v","size":1,"signature":"s"})", std::nullopt},
    {"ignored short escape",      R"({"notes":"\u12","version":"v","size":1,"signature":"s"})", std::nullopt},
    // A broken escape ends the ignored value: nothing after it is read as a value of its own.
    {"ignored \\a, then digits",  R"({"version":"1","size":1,"signature":"AAAA","x":"\a1})", std::nullopt},
    {"ignored \\q, then digits",  R"({"version":"1","size":1,"signature":"AAAA","x":"\q5})", std::nullopt},
    {"ignored \\x, then true",    R"({"version":"1","size":1,"signature":"AAAA","x":"\xtrue})", std::nullopt},
    {"ignored \\u, then false",   R"({"version":"1","size":1,"signature":"AAAA","x":"\ufalse})", std::nullopt},
    {"ignored \\u, then -1",      R"({"version":"1","size":1,"signature":"AAAA","x":"\u-1})", std::nullopt},
    {"ignored \\u of two digits", R"({"version":"1","size":1,"signature":"AAAA","x":"\u12})", std::nullopt},
    {"ignored high surrogate, cut low", R"({"version":"1","size":1,"signature":"AAAA","x":"\uD800\u7})", std::nullopt},
    {"ignored escape at the end", R"({"version":"1","size":1,"signature":"AAAA","x":"\)", std::nullopt},
    {"ignored \\a in a nested key", R"({"version":"1","size":1,"signature":"AAAA","x":{"\a1":2}})", std::nullopt},
    {"ignored \\u in an array",   R"({"version":"1","size":1,"signature":"AAAA","x":["\u12]})", std::nullopt},
    {"ignored bare word",         R"({"notes":nul,"version":"v","size":1,"signature":"s"})", std::nullopt},
    {"ignored open array",        R"({"notes":[[1],"version":"v","size":1,"signature":"s"})", std::nullopt},
    {"ignored number no digits",  R"({"notes":-,"version":"v","size":1,"signature":"s"})", std::nullopt},
    {"ignored control character", "{\"notes\":\"a\tb\",\"version\":\"v\",\"size\":1,\"signature\":\"s\"}", std::nullopt},
    {"overlong UTF-8",            "{\"notes\":\"\xC0\xAF\",\"version\":\"v\",\"size\":1,\"signature\":\"s\"}", std::nullopt},
    {"UTF-8 surrogate",           "{\"notes\":\"\xED\xA0\x80\",\"version\":\"v\",\"size\":1,\"signature\":\"s\"}", std::nullopt},
    {"comment",                   R"({"version":"v",/*c*/"size":1,"signature":"s"})", std::nullopt},
    {"trailing comma",            R"({"version":"v","size":1,"signature":"s",})", std::nullopt},
    {"array of two",              R"(["v",1])", std::nullopt},
    {"array of four",             R"(["v",1,"s","x"])", std::nullopt},
    {"array wrong order",         R"([1,"v","s"])", std::nullopt},
    {"array nested",              R"([["v"],1,"s"])", std::nullopt},
    {"bare string",               R"("v")", std::nullopt},
    {"empty body",                "", std::nullopt},
    {"white space only",          "  \n", std::nullopt},
    {"HTML page",                 "<!DOCTYPE html><html><body>hi</body></html>", std::nullopt},
    {"NUL byte after value",      std::string("{\"version\":\"v\",\"size\":1,\"signature\":\"s\"}\0x", 42), std::nullopt},
    {"cut short",                 R"({"version":"v","size":1,"signature":"s")", std::nullopt},
};
// clang-format on

TEST(Manifest, ReadingRules) {
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        const auto release = parse_manifest(c.body);
        ASSERT_EQ(release.has_value(), c.expected.has_value());
        if (!release)
            continue;
        EXPECT_EQ(release->version, c.expected->version);
        EXPECT_EQ(release->size, c.expected->size);
        EXPECT_EQ(release->signature, c.expected->signature);
    }
}

TEST(Manifest, DeepNestingInIgnoredKeyIsRead) {
    // Nesting is tracked by a counter, not by recursion, so a deep ignored value is harmless.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const auto release =
        parse_manifest(R"({"version":"v","size":1,"signature":"s","deep":)" + deep + "}");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "v");
}

TEST(Manifest, JsonForThePageKeepsKeyOrder) {
    const auto release = parse_manifest(R"({"signature":"c2ln","size":1024,"version":"1.2.3"})");
    ASSERT_TRUE(release);
    EXPECT_EQ(release_to_json(*release).dump(),
              R"({"version":"1.2.3","size":1024,"signature":"c2ln"})");
    EXPECT_EQ(release_to_json(Release{"v", 18446744073709551615u, ""}).dump(),
              R"({"version":"v","size":18446744073709551615,"signature":""})");
}

} // namespace
} // namespace zr::release
