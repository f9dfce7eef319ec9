#include "page_lookup.h"

#include <gtest/gtest.h>

#include "page_set.h"

namespace murra {
namespace {

const std::string k_index = "<!DOCTYPE html><title>control</title>";
const std::string k_overlay = "<!doctype html><title>overlay</title>";
const std::string k_script = "export const answer = 42;\n";
const std::string k_folder = "<html><title>folder</title></html>";

PageTable test_table(test::PageSet& set) {
    set.add("/index.html", k_index)
        .add("/danmaku.html", k_overlay)
        .add("/assets/app.js", k_script)
        .add("/folder/index.html", k_folder)
        .add("/\xE4\xB8\xAD.txt", "plain words")
        .add_corrupt("/broken.html")
        .add("/broken/index.html", k_folder);
    return *PageTable::build(set.pages());
}

std::string body_of(const PageResponse& response) {
    return {response.body.begin(), response.body.end()};
}

struct LookupCase {
    const char* request;
    std::string mime;
    std::string body;
};

void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << '"' << c.request << '"';
}

class PageLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(PageLookup, ServesTheRightEntryWithTheRightType) {
    test::PageSet set;
    PageTable table = test_table(set);
    const LookupCase& c = GetParam();
    PageResponse response = lookup_page(table, c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, c.mime);
    EXPECT_EQ(body_of(response), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageLookup,
    testing::Values(
        LookupCase{"/", "text/html", k_index}, LookupCase{"", "text/html", k_index},
        LookupCase{"/index.html", "text/html", k_index},
        LookupCase{"index.html", "text/html", k_index},
        LookupCase{"/index.html/", "text/html", k_index},   // trailing "/" dropped
        LookupCase{"/%69ndex.html", "text/html", k_index},  // encoded first letter
        LookupCase{"/danmaku", "text/html", k_overlay},     // ".html" appended
        LookupCase{"/danmaku.html", "text/html", k_overlay},
        LookupCase{"/assets/app.js", "text/javascript", k_script},
        LookupCase{"/assets%5Capp.js", "text/javascript", k_script},  // backslash separator
        LookupCase{"//assets//./app.js", "text/javascript", k_script},
        LookupCase{"/assets/missing.js", "text/html", k_index},  // control page, sniffed as HTML
        LookupCase{"/folder", "text/html", k_folder},            // "/index.html" appended
        LookupCase{"/folder/", "text/html", k_folder},
        LookupCase{"/assets/../danmaku.html", "text/html", k_index},  // ".." is no folder here
        LookupCase{"/broken", "text/html", k_folder},  // corrupt ".html" entry skipped
        LookupCase{"/broken.html", "text/html", k_index},
        LookupCase{"/%E4%B8%AD.txt", "text/plain", "plain words"},
        LookupCase{"/%FF.txt", "text/html", k_index},            // replaced, not rejected
        LookupCase{"/missing.svg", "image/svg+xml", k_index}));  // ".svg" is never sniffed

TEST(PageLookup, AnswersFiveHundredWhenNotEvenTheControlPageCanBeServed) {
    test::PageSet set;
    set.add("/danmaku.html", k_overlay).add_corrupt("/index.html");
    PageTable table = *PageTable::build(set.pages());

    PageResponse response = lookup_page(table, "/nothing%20here/");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(body_of(response), "asset not found: nothing here");
}

TEST(PageLookup, EveryRequestDecompressesAnew) {
    test::PageSet set;
    PageTable table = test_table(set);
    PageResponse first = lookup_page(table, "/index.html");
    first.body.assign(first.body.size(), 'x');
    EXPECT_EQ(body_of(lookup_page(table, "/index.html")), k_index);
}

TEST(PageTable, RefusesRepeatedAndRelativeKeys) {
    test::PageSet repeated;
    repeated.add("/a.html", "a").add("/a.html", "b");
    EXPECT_FALSE(PageTable::build(repeated.pages()));

    test::PageSet relative;
    relative.add("a.html", "a");
    EXPECT_FALSE(PageTable::build(relative.pages()));
}

TEST(PercentDecode, ReplacesWhatIsNotUtf8) {
    struct Case {
        const char* in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (const Case& c : {
             Case{"%69ndex", "index"},
             Case{"%E4%B8%AD", "\xE4\xB8\xAD"},
             Case{"%e4%b8%ad", "\xE4\xB8\xAD"},
             Case{"a%20b", "a b"},
             Case{"%ZZ%", "%ZZ%"},          // not an escape: kept as typed
             Case{"%E4%B8", r},             // truncated: one replacement
             Case{"%F0%9F%98x", r + "x"},   // truncated emoji, then text
             Case{"%C0%AF", r + r},         // overlong form
             Case{"%ED%A0%80", r + r + r},  // surrogate
             Case{"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
         }) {
        EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
    }
}

TEST(PageKey, JoinsThePartsWithForwardSlashes) {
    EXPECT_EQ(page_key("index.html"), "/index.html");
    EXPECT_EQ(page_key("assets\\app.js"), "/assets/app.js");
    EXPECT_EQ(page_key("a//b/./c"), "/a/b/c");
    EXPECT_EQ(page_key("a/../b"), "/a/../b");
}

TEST(EmbeddedPages, HoldBothWindowPages) {
    auto table = PageTable::build(embedded_pages());
    ASSERT_TRUE(table);
    for (const char* path : {"/index.html", "/danmaku.html", "/assets/bridge.js"}) {
        PageResponse response = lookup_page(*table, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.body.size(), table->find(path)->original_size) << path;
    }
}

}  // namespace
}  // namespace murra
