#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murra::platform {

// One accepted connection of a LoopbackServer; never reused while it runs.
using ConnectionId = std::uint64_t;

// What a loopback server reports to its owner. Every call comes on the main
// thread from the event loop, never from inside a call the owner made to the
// server. The owner may close the connection from inside any of them, but
// must not destroy the server there.
class ConnectionEvents {
  public:
    virtual ~ConnectionEvents() = default;
    // A connection was accepted; bytes may follow.
    virtual void on_connected(ConnectionId id) = 0;
    // What the peer sent, in order; never empty.
    virtual void on_received(ConnectionId id, std::string_view bytes) = 0;
    // The connection takes bytes again after a write that took fewer than it
    // was given.
    virtual void on_writable(ConnectionId id) = 0;
    // The peer closed the connection, or it failed: the id is gone.
    virtual void on_disconnected(ConnectionId id) = 0;
    // The delay given to wake_after has passed.
    virtual void on_wakeup() = 0;
};

// Why listening failed.
struct ListenError {
    enum class Kind {
        address_in_use,  // another socket holds the port on 127.0.0.1
        failed,          // anything else; the message says what
    };
    Kind kind;
    std::string message;
};

// A TCP server on the loopback addresses only. Destroying it closes its
// listeners and every connection at once, and reports nothing more.
class LoopbackServer {
  public:
    virtual ~LoopbackServer() = default;
    // Hands bytes to the connection without blocking: how many it took (a
    // partial write is followed by on_writable), or nothing when the
    // connection is broken, which the owner then closes.
    virtual std::optional<std::size_t> write(ConnectionId id, std::string_view bytes) = 0;
    // Sends the end of the stream after what was written; the connection
    // stays open to the peer's bytes until the peer closes (on_disconnected)
    // or the owner closes it.
    virtual void end(ConnectionId id) = 0;
    // Closes at once; no on_disconnected follows. Bytes the connection took
    // before may still reach the peer.
    virtual void close(ConnectionId id) = 0;
    // One on_wakeup after `delay`, in place of any that is pending.
    virtual void wake_after(std::chrono::milliseconds delay) = 0;
};

}  // namespace murra::platform
