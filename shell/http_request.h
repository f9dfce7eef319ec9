#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murra {

// The head of one HTTP/1.x request, as far as the browser source reads it.
struct RequestHead {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: "/<token>/assets/overlay.js?x"
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetch_site;  // Sec-Fetch-Site
};

// Reads one request head from bytes as they arrive, with llhttp (the parser
// of Node.js), and never more than k_max_head_bytes of it. Whatever follows
// the head is left unread.
class RequestReader {
  public:
    static constexpr std::size_t k_max_head_bytes = 8192;

    enum class State {
        reading,    // more bytes are needed
        complete,   // head() holds the request
        malformed,  // not a request the parser accepts, or a repeated Host,
                    // Origin or Sec-Fetch-Site
        too_large,  // no complete head within k_max_head_bytes
    };

    RequestReader();
    ~RequestReader();
    RequestReader(RequestReader&&) noexcept;
    RequestReader& operator=(RequestReader&&) noexcept;

    // Takes the next bytes; once the state is no longer `reading`, nothing
    // more is read.
    State feed(std::string_view bytes);
    State state() const;
    // The request, once complete.
    const RequestHead& head() const;

    // llhttp's state and what its callbacks gather; only the reader sees in.
    struct Parser;

  private:
    std::unique_ptr<Parser> m_parser;
};

}  // namespace murra
