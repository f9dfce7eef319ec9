#include "http_request.h"

#include <llhttp.h>

#include <algorithm>

namespace murra {

struct RequestReader::Parser {
    llhttp_t http;
    State state = State::reading;
    std::size_t consumed = 0;
    RequestHead head;
    std::string field;
    std::string value;
    bool repeated = false;
};

namespace {

using Parser = RequestReader::Parser;

Parser& parser_of(llhttp_t* http) {
    return *static_cast<Parser*>(http->data);
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

int on_url(llhttp_t* http, const char* at, std::size_t length) {
    parser_of(http).head.target.append(at, length);
    return 0;
}

int on_header_field(llhttp_t* http, const char* at, std::size_t length) {
    parser_of(http).field.append(at, length);
    return 0;
}

int on_header_value(llhttp_t* http, const char* at, std::size_t length) {
    parser_of(http).value.append(at, length);
    return 0;
}

// Only the headers that decide where a request may go are kept; each of them
// twice would leave it open which one counts, so that is refused.
int on_header_value_complete(llhttp_t* http) {
    Parser& parser = parser_of(http);
    std::optional<std::string>* slot = nullptr;
    if (same_name(parser.field, "host")) slot = &parser.head.host;
    if (same_name(parser.field, "origin")) slot = &parser.head.origin;
    if (same_name(parser.field, "sec-fetch-site")) slot = &parser.head.fetch_site;
    if (slot != nullptr) {
        if (slot->has_value()) parser.repeated = true;
        *slot = trimmed(parser.value);
    }
    parser.field.clear();
    parser.value.clear();
    return 0;
}

int on_headers_complete(llhttp_t* http) {
    parser_of(http).head.method = llhttp_method_name(static_cast<llhttp_method_t>(http->method));
    // The head is all the server reads: a body, or a next request, stays unread.
    return HPE_PAUSED;
}

const llhttp_settings_t& settings() {
    static const llhttp_settings_t value = [] {
        llhttp_settings_t made;
        llhttp_settings_init(&made);
        made.on_url = on_url;
        made.on_header_field = on_header_field;
        made.on_header_value = on_header_value;
        made.on_header_value_complete = on_header_value_complete;
        made.on_headers_complete = on_headers_complete;
        return made;
    }();
    return value;
}

}  // namespace

RequestReader::RequestReader() : m_parser(std::make_unique<Parser>()) {
    llhttp_init(&m_parser->http, HTTP_REQUEST, &settings());
    m_parser->http.data = m_parser.get();
}

RequestReader::~RequestReader() = default;
RequestReader::RequestReader(RequestReader&&) noexcept = default;
RequestReader& RequestReader::operator=(RequestReader&&) noexcept = default;

RequestReader::State RequestReader::feed(std::string_view bytes) {
    Parser& parser = *m_parser;
    if (parser.state != State::reading || bytes.empty()) return parser.state;
    const std::string_view allowed = bytes.substr(0, k_max_head_bytes - parser.consumed);
    const llhttp_errno_t result = llhttp_execute(&parser.http, allowed.data(), allowed.size());
    if (result == HPE_PAUSED) {
        parser.state = parser.repeated ? State::malformed : State::complete;
    } else if (result != HPE_OK) {
        parser.state = State::malformed;
    } else {
        parser.consumed += allowed.size();
        if (parser.consumed == k_max_head_bytes) parser.state = State::too_large;
    }
    return parser.state;
}

RequestReader::State RequestReader::state() const {
    return m_parser->state;
}

const RequestHead& RequestReader::head() const {
    return m_parser->head;
}

}  // namespace murra
