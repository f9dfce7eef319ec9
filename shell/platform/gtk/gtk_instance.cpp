#include "gtk_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "../../process_exit.h"

namespace murra::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later start tries to reach the running instance: long enough
// for one that is still starting, short enough that a hung one is not
// noticed as a hang.
constexpr auto k_answer_deadline = std::chrono::seconds(2);
constexpr auto k_retry_pause = std::chrono::milliseconds(20);
// A peer that has not finished its message by then is cut off.
constexpr guint k_peer_timeout_ms = 5000;
// Connections held at once; more are closed unread.
constexpr std::size_t k_max_connections = 64;

std::string describe(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

struct InstanceFiles {
    std::string folder;
    unique_fd lock;
};

// The folder of the lock and the socket, with the lock file open: the
// runtime folder where the session provides a usable one, otherwise the
// data folder.
Result<InstanceFiles> open_instance_files(const std::string& identifier) {
    std::string problem = "no folder for the instance lock";
    for (const char* base : {g_getenv("XDG_RUNTIME_DIR"), g_get_user_data_dir()}) {
        if (base == nullptr || !g_path_is_absolute(base)) continue;
        g_autofree char* folder = g_build_filename(base, identifier.c_str(), nullptr);
        g_autofree char* lock_path = g_build_filename(folder, "instance.lock", nullptr);
        if (g_mkdir_with_parents(folder, 0700) != 0) {
            problem = describe("cannot create", folder);
            continue;
        }
        // Never inherited: a web process that outlived a killed instance
        // would otherwise hold the lock for it.
        unique_fd lock(open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (lock) return InstanceFiles{folder, std::move(lock)};
        problem = describe("cannot open", lock_path);
    }
    return fail(problem);
}

// The socket's address. A path too long for sun_path is reached through
// the folder's descriptor, which the process keeps open for the purpose.
struct SocketAddress {
    sockaddr_un address{};
    unique_fd folder;
};

Result<SocketAddress> socket_address(const std::string& folder, const std::string& path) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string usable = path;
    if (usable.size() >= sizeof(result.address.sun_path)) {
        result.folder = unique_fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!result.folder) return fail(describe("cannot open", folder));
        usable = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/instance.sock";
    }
    std::memcpy(result.address.sun_path, usable.c_str(), usable.size() + 1);
    return result;
}

// This start's arguments, its own name first, as the kernel recorded them.
std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

std::string own_message() {
    g_autofree char* folder = g_get_current_dir();
    Handover handover{own_arguments(), folder};
    auto message = encode_handover(handover);
    if (!message) {
        // The running instance ignores the arguments anyway; the start is
        // still handed over without them.
        handover.arguments.clear();
        message = encode_handover(handover);
    }
    return message ? *message : std::string();
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = poll(&entry, 1, static_cast<int>(left.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

enum class Reached { answered, not_listening, silent };

// One attempt to hand this start over on the instance socket.
Reached hand_over(const sockaddr_un& address, const std::string& message,
                  Clock::time_point deadline) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Reached::silent;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No socket yet, a socket nobody listens on (a killed instance's), or
        // a full queue: the lock's owner may still be getting ready.
        if (errno != EINPROGRESS) return Reached::not_listening;
        if (!wait_for(fd.get(), POLLOUT, deadline)) return Reached::silent;
    }
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t n =
            send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd.get(), POLLOUT, deadline)) return Reached::silent;
        } else {
            return Reached::silent;
        }
    }
    char answer = 0;
    while (wait_for(fd.get(), POLLIN, deadline)) {
        const ssize_t n = recv(fd.get(), &answer, 1, 0);
        if (n == 1) return answer == k_handover_ack ? Reached::answered : Reached::silent;
        if (n == 0 || errno != EINTR) break;
    }
    return Reached::silent;
}

Result<unique_fd> listen_on(const SocketAddress& address, const std::string& path) {
    // Only the lock's owner gets here: a socket file left behind is a dead
    // instance's, and this one takes its place.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(describe("cannot remove", path));
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(describe("cannot create a socket for", path));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.address),
             sizeof address.address) != 0) {
        return fail(describe("cannot bind", path));
    }
    if (listen(fd.get(), SOMAXCONN) != 0) return fail(describe("cannot listen on", path));
    return fd;
}

}  // namespace

struct InstanceServer::Connection {
    InstanceServer& server;
    unique_fd fd;
    std::string received;
    guint input = 0;
    guint timeout = 0;
};

InstanceServer::InstanceServer(unique_fd lock, unique_fd listener, std::string socket_path,
                               Callback callback)
    : m_lock(std::move(lock)),
      m_listener(std::move(listener)),
      m_socket_path(std::move(socket_path)),
      m_callback(std::move(callback)) {
    m_watch = g_unix_fd_add(m_listener.get(), G_IO_IN, on_connection, this);
}

InstanceServer::~InstanceServer() {
    while (!m_connections.empty())
        drop(m_connections.front().get());
    if (m_watch != 0) g_source_remove(m_watch);
    // Still the lock's owner here: nobody else can have replaced the socket.
    unlink(m_socket_path.c_str());
}

gboolean InstanceServer::on_connection(int, GIOCondition, gpointer self) {
    static_cast<InstanceServer*>(self)->accept_all();
    return G_SOURCE_CONTINUE;
}

void InstanceServer::accept_all() {
    for (;;) {
        unique_fd fd(accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) return;  // EAGAIN: all taken; anything else is the peer's problem
        if (m_connections.size() >= k_max_connections) continue;  // closed unread
        auto connection = std::make_unique<Connection>(*this, std::move(fd));
        Connection* raw = connection.get();
        raw->input = g_unix_fd_add(raw->fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   on_input, raw);
        raw->timeout = g_timeout_add(k_peer_timeout_ms, on_too_slow, raw);
        m_connections.push_back(std::move(connection));
    }
}

gboolean InstanceServer::on_input(int, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    InstanceServer& server = connection->server;
    char buffer[4096];
    for (;;) {
        // Never more than one byte past the largest message: enough to tell
        // that a peer sends too much, without holding what it sends.
        const std::size_t room = k_handover_max_size + 1 - connection->received.size();
        const ssize_t n = recv(connection->fd.get(), buffer, std::min(room, sizeof buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;  // the rest comes later
        if (n > 0) connection->received.append(buffer, static_cast<std::size_t>(n));
        HandoverDecoding decoded = decode_handover(connection->received);
        using Status = HandoverDecoding::Status;
        if (decoded.status == Status::incomplete && n > 0) continue;

        connection->input = 0;  // removed by the return below
        if (decoded.status == Status::complete) {
            // Answered before acting: the later start may end now, whatever
            // showing the window costs. The answer is one byte into an empty
            // buffer, so it cannot block.
            (void)send(connection->fd.get(), &k_handover_ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            server.drop(connection);
            server.m_callback(decoded.handover);
        } else {
            // Malformed, cut short, or a read error: nothing to act on.
            if (decoded.status == Status::malformed)
                g_debug("instance: %s", decoded.problem.c_str());
            server.drop(connection);
        }
        return G_SOURCE_REMOVE;
    }
}

gboolean InstanceServer::on_too_slow(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->timeout = 0;  // removed by the return below
    connection->server.drop(connection);
    return G_SOURCE_REMOVE;
}

void InstanceServer::drop(Connection* connection) {
    if (connection->input != 0) g_source_remove(connection->input);
    if (connection->timeout != 0) g_source_remove(connection->timeout);
    std::erase_if(m_connections,
                  [connection](const auto& each) { return each.get() == connection; });
}

Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::string& identifier,
                                                              InstanceServer::Callback callback) {
    auto files = open_instance_files(identifier);
    if (!files) return std::unexpected(files.error());
    const std::string socket_path = files->folder + "/instance.sock";
    auto address = socket_address(files->folder, socket_path);
    if (!address) return std::unexpected(address.error());
    unique_fd& lock = files->lock;

    const std::string message = own_message();
    const Clock::time_point deadline = Clock::now() + k_answer_deadline;
    for (;;) {
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_on(*address, socket_path);
            if (!listener) return std::unexpected(listener.error());
            return std::make_unique<InstanceServer>(std::move(lock), std::move(*listener),
                                                    socket_path, std::move(callback));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(describe("cannot lock the instance lock in", files->folder));
        }

        const Reached reached = hand_over(address->address, message, deadline);
        if (reached == Reached::answered) exit_now(0);
        if (reached == Reached::silent || Clock::now() >= deadline) break;
        // The owner may be between taking the lock and listening, or may
        // just have died: try the lock again.
        std::this_thread::sleep_for(k_retry_pause);
    }
    std::fprintf(stderr,
                 "MURRA Danmaku is already running but did not answer within %lld s; "
                 "this start ends.\n",
                 static_cast<long long>(k_answer_deadline.count()));
    exit_now(0);
}

}  // namespace murra::gtk
