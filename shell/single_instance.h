#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace murra {

// What a later start of the program hands to the running instance.
struct Handover {
    std::vector<std::string> arguments;  // its own name first
    std::string working_directory;
    bool operator==(const Handover&) const = default;
};

// One hand-over is one message on one connection:
//   "MDI1", u32 body size, then the body: u32 argument count, each argument
//   as u32 size + bytes, the working directory as u32 size + bytes.
// Every u32 is little-endian. Texts hold any byte but NUL.
inline constexpr std::string_view k_handover_magic = "MDI1";
inline constexpr std::size_t k_handover_header_size = 8;
// The whole message, header included. A peer that sends more is cut off
// before the running instance holds more than this for it.
inline constexpr std::size_t k_handover_max_size = 64 * 1024;
// The running instance's one-byte answer once it has taken a hand-over.
inline constexpr char k_handover_ack = 'k';

// Fails when the message would exceed k_handover_max_size or a text holds NUL.
Result<std::string> encode_handover(const Handover& handover);

struct HandoverDecoding {
    enum class Status { incomplete, complete, malformed };
    Status status = Status::incomplete;
    Handover handover;    // when complete
    std::string problem;  // when malformed: why, for a log line
};

// Decodes everything received so far on one connection. `incomplete` means
// that more bytes could still make a valid message; a wrong header, an
// oversized or inconsistent body and bytes past the message are malformed.
HandoverDecoding decode_handover(std::string_view received);

}  // namespace murra
