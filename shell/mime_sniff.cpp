#include "mime_sniff.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace murra {
namespace {

// A signature is matched byte by byte; 0x100 in a pattern matches any byte.
struct Signature {
    std::basic_string_view<std::uint16_t> pattern;
    std::size_t offset;
    std::string_view mime;
};

constexpr std::uint16_t any = 0x100;

bool matches_at(std::span<const std::uint8_t> content, std::size_t offset,
                std::basic_string_view<std::uint16_t> pattern) {
    if (content.size() < offset + pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != any && pattern[i] != content[offset + i]) return false;
    }
    return true;
}

// Patterns as arrays of 16-bit cells so that "any byte" can be written.
constexpr std::uint16_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint16_t gif87[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint16_t gif89[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint16_t jpeg[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint16_t webp[] = {'R', 'I', 'F', 'F', any, any, any,
                                  any, 'W', 'E', 'B', 'P', 'V', 'P'};
constexpr std::uint16_t wave[] = {'R', 'I', 'F', 'F', any, any, any, any, 'W', 'A', 'V', 'E'};
constexpr std::uint16_t avi[] = {'R', 'I', 'F', 'F', any, any, any, any, 'A', 'V', 'I', ' '};
constexpr std::uint16_t bmp[] = {'B', 'M'};
constexpr std::uint16_t ico[] = {0x00, 0x00, 0x01, 0x00};
constexpr std::uint16_t cur[] = {0x00, 0x00, 0x02, 0x00};
constexpr std::uint16_t pdf[] = {'%', 'P', 'D', 'F', '-'};
constexpr std::uint16_t postscript[] = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-'};
constexpr std::uint16_t zip[] = {'P', 'K', 0x03, 0x04};
constexpr std::uint16_t gzip[] = {0x1F, 0x8B, 0x08};
constexpr std::uint16_t rar[] = {'R', 'a', 'r', ' ', 0x1A, 0x07, 0x00};
constexpr std::uint16_t seven_zip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint16_t woff[] = {'w', 'O', 'F', 'F'};
constexpr std::uint16_t woff2[] = {'w', 'O', 'F', '2'};
constexpr std::uint16_t truetype[] = {0x00, 0x01, 0x00, 0x00};
constexpr std::uint16_t opentype[] = {'O', 'T', 'T', 'O'};
constexpr std::uint16_t mp4_box[] = {'f', 't', 'y', 'p'};
constexpr std::uint16_t webm[] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::uint16_t ogg[] = {'O', 'g', 'g', 'S', 0x00};
constexpr std::uint16_t mp3[] = {'I', 'D', '3'};
constexpr std::uint16_t flac[] = {'f', 'L', 'a', 'C'};
constexpr std::uint16_t midi[] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06};
constexpr std::uint16_t wasm[] = {0x00, 'a', 's', 'm'};

template <std::size_t N>
constexpr std::basic_string_view<std::uint16_t> view(const std::uint16_t (&p)[N]) {
    return {p, N};
}

constexpr Signature k_signatures[] = {
    {view(png), 0, "image/png"},
    {view(gif87), 0, "image/gif"},
    {view(gif89), 0, "image/gif"},
    {view(jpeg), 0, "image/jpeg"},
    {view(webp), 0, "image/webp"},
    {view(wave), 0, "audio/wav"},
    {view(avi), 0, "video/x-msvideo"},
    {view(ico), 0, "image/x-icon"},
    {view(cur), 0, "image/x-icon"},
    {view(pdf), 0, "application/pdf"},
    {view(postscript), 0, "application/postscript"},
    {view(zip), 0, "application/zip"},
    {view(gzip), 0, "application/gzip"},
    {view(rar), 0, "application/vnd.rar"},
    {view(seven_zip), 0, "application/x-7z-compressed"},
    {view(woff), 0, "font/woff"},
    {view(woff2), 0, "font/woff2"},
    {view(truetype), 0, "font/ttf"},
    {view(opentype), 0, "font/otf"},
    {view(mp4_box), 4, "video/mp4"},
    {view(webm), 0, "video/webm"},
    {view(ogg), 0, "application/ogg"},
    {view(mp3), 0, "audio/mpeg"},
    {view(flac), 0, "audio/flac"},
    {view(midi), 0, "audio/midi"},
    {view(wasm), 0, "application/wasm"},
    // Two bytes is the weakest signature; it comes last so that nothing
    // longer is shadowed by it.
    {view(bmp), 0, "image/bmp"},
};

// The WHATWG HTML signatures; each must be followed by a tag-terminating byte.
constexpr std::string_view k_html_tags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

bool is_html_white_space(std::uint8_t byte) {
    return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

std::uint8_t ascii_upper(std::uint8_t byte) {
    return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
}

bool looks_like_html(std::span<const std::uint8_t> content) {
    std::size_t start = 0;
    while (start < content.size() && is_html_white_space(content[start]))
        ++start;
    for (std::string_view tag : k_html_tags) {
        std::size_t end = start + tag.size();
        if (end >= content.size()) continue;  // the terminating byte must be present too
        bool same = true;
        for (std::size_t i = 0; i < tag.size() && same; ++i) {
            same = ascii_upper(content[start + i]) == static_cast<std::uint8_t>(tag[i]);
        }
        if (same && (content[end] == ' ' || content[end] == '>')) return true;
    }
    return false;
}

struct Extension {
    std::string_view extension;
    std::string_view mime;
};

constexpr Extension k_extensions[] = {
    {"html", "text/html"},       {"htm", "text/html"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"},
    {"css", "text/css"},         {"json", "application/json"},
    {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},       {"csv", "text/csv"},
    {"xml", "application/xml"},  {"svg", "image/svg+xml"},
    {"png", "image/png"},        {"apng", "image/apng"},
    {"gif", "image/gif"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"webp", "image/webp"},
    {"avif", "image/avif"},      {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
    {"otf", "font/otf"},         {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},  {"zip", "application/zip"},
    {"gz", "application/gzip"},  {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},        {"flac", "audio/flac"},
    {"mp4", "video/mp4"},        {"webm", "video/webm"},
    {"ogv", "video/ogg"},
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::optional<std::string_view> sniff_content(std::span<const std::uint8_t> content) {
    for (const Signature& signature : k_signatures) {
        if (matches_at(content, signature.offset, signature.pattern)) return signature.mime;
    }
    if (looks_like_html(content)) return "text/html";
    return std::nullopt;
}

std::string_view mime_from_extension(std::string_view text) {
    std::size_t dot = text.rfind('.');
    std::string extension =
        lower_ascii(dot == std::string_view::npos ? text : text.substr(dot + 1));
    for (const Extension& known : k_extensions) {
        if (known.extension == extension) return known.mime;
    }
    return "text/html";
}

std::string_view mime_for(std::string_view text, std::span<const std::uint8_t> content) {
    if (!lower_ascii(text).ends_with(".svg")) {
        if (auto sniffed = sniff_content(content)) return *sniffed;
    }
    return mime_from_extension(text);
}

}  // namespace murra
