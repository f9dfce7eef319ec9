#include "single_instance.h"

#include <cstdint>
#include <optional>

namespace murra {
namespace {

void put_u32(std::string& out, std::size_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads the body front to back; every read checks the bytes left first.
class BodyReader {
  public:
    explicit BodyReader(std::string_view body) : m_rest(body) {}

    std::optional<std::uint32_t> u32() {
        if (m_rest.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(m_rest[i]);
        m_rest.remove_prefix(4);
        return value;
    }
    std::optional<std::string> text() {
        auto size = u32();
        if (!size || *size > m_rest.size()) return std::nullopt;
        std::string value(m_rest.substr(0, *size));
        m_rest.remove_prefix(*size);
        if (value.find('\0') != std::string::npos) return std::nullopt;
        return value;
    }
    bool at_end() const { return m_rest.empty(); }

  private:
    std::string_view m_rest;
};

HandoverDecoding malformed(std::string problem) {
    return {.status = HandoverDecoding::Status::malformed, .handover = {}, .problem = problem};
}

}  // namespace

Result<std::string> encode_handover(const Handover& handover) {
    std::string body;
    put_u32(body, handover.arguments.size());
    auto put_text = [&body](const std::string& text) {
        put_u32(body, text.size());
        body += text;
        return text.find('\0') == std::string::npos;
    };
    for (const std::string& argument : handover.arguments) {
        if (!put_text(argument)) return fail("an argument holds a NUL byte");
        if (body.size() > k_handover_max_size) break;  // no need to copy the rest
    }
    if (!put_text(handover.working_directory))
        return fail("the working directory holds a NUL byte");
    if (k_handover_header_size + body.size() > k_handover_max_size) {
        return fail("the hand-over is larger than " + std::to_string(k_handover_max_size) +
                    " bytes");
    }
    std::string message(k_handover_magic);
    put_u32(message, body.size());
    return message + body;
}

HandoverDecoding decode_handover(std::string_view received) {
    using Status = HandoverDecoding::Status;
    // A peer that is not a start of this program is turned away at its first
    // bytes rather than after it has filled the buffer.
    const std::size_t magic_seen = std::min(received.size(), k_handover_magic.size());
    if (received.substr(0, magic_seen) != k_handover_magic.substr(0, magic_seen)) {
        return malformed("not a hand-over message");
    }
    if (received.size() < k_handover_header_size) return {};

    BodyReader header(received.substr(k_handover_magic.size(), 4));
    const std::size_t body_size = *header.u32();
    if (body_size > k_handover_max_size - k_handover_header_size) {
        return malformed("a hand-over of " + std::to_string(body_size) + " bytes is too large");
    }
    const std::size_t total = k_handover_header_size + body_size;
    if (received.size() < total) return {};
    if (received.size() > total) return malformed("bytes after the hand-over message");

    BodyReader body(received.substr(k_handover_header_size));
    auto count = body.u32();
    if (!count) return malformed("no argument count");
    Handover handover;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto argument = body.text();
        if (!argument)
            return malformed("argument " + std::to_string(i) + " is cut off or holds NUL");
        handover.arguments.push_back(std::move(*argument));
    }
    auto folder = body.text();
    if (!folder) return malformed("the working directory is cut off or holds NUL");
    if (!body.at_end()) return malformed("bytes left over in the body");
    handover.working_directory = std::move(*folder);
    return {.status = Status::complete, .handover = std::move(handover), .problem = {}};
}

}  // namespace murra
