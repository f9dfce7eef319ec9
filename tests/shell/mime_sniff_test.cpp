#include "mime_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace murra {
namespace {

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MimeSniff, RecognisesContentByItsLeadingBytes) {
    struct Case {
        std::string content;
        std::optional<std::string_view> mime;
    };
    using namespace std::string_literals;
    for (const Case& c : {
             Case{"\x89PNG\r\n\x1A\n rest"s, "image/png"},
             Case{"GIF89a..."s, "image/gif"},
             Case{"GIF87a..."s, "image/gif"},
             Case{"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
             Case{"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
             Case{"BM\x36\0"s, "image/bmp"},
             Case{"\0\0\1\0\1\0"s, "image/x-icon"},
             Case{"%PDF-1.7"s, "application/pdf"},
             Case{"PK\x03\x04"s, "application/zip"},
             Case{"\x1F\x8B\x08\0"s, "application/gzip"},
             Case{"wOFF\0\1"s, "font/woff"},
             Case{"wOF2\0\1"s, "font/woff2"},
             Case{"\0\0\0\x18"
                  "ftypmp42"s,
                  "video/mp4"},
             Case{"\x1A\x45\xDF\xA3"s, "video/webm"},
             Case{"OggS\0\2"s, "application/ogg"},
             // HTML: after white space, any letter case, then a space or ">"
             Case{" \t\r\n<!doctype html>", "text/html"},
             Case{"<HTML lang=zh>", "text/html"},
             Case{"<p>hello", "text/html"},
             Case{"<!-- note -->", "text/html"},
             Case{"<html", std::nullopt},  // no terminating byte
             Case{"<pre>", std::nullopt},  // "<P" followed by a letter
             Case{"<br/>", std::nullopt},
             Case{"export const x = 1;", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(sniff_content(bytes(c.content)), c.mime) << c.content;
    }
}

TEST(MimeSniff, FallsBackToTheExtension) {
    struct Case {
        const char* text;
        const char* content;
        const char* mime;
    };
    for (const Case& c : {
             Case{"assets/app.js", "export {}", "text/javascript"},
             Case{"assets/app.mjs", "export {}", "text/javascript"},
             Case{"assets/app.js", "<!DOCTYPE html>", "text/html"},  // content wins
             Case{"styles.CSS", "body{}", "text/css"},
             Case{"icon.svg", "<svg xmlns=''/>", "image/svg+xml"},
             Case{"icon.svg", "<html>", "image/svg+xml"},  // never sniffed
             Case{"data.json", "{}", "application/json"},
             Case{"danmaku", "words", "text/html"},  // no "." : the whole text
             Case{"a.b/readme", "words", "text/html"},
             Case{"file.unknown", "words", "text/html"},
         }) {
        EXPECT_EQ(mime_for(c.text, bytes(c.content)), c.mime) << c.text;
    }
}

}  // namespace
}  // namespace murra
