#pragma once

#include <glib.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "../../error.h"
#include "../../single_instance.h"
#include "handles.h"

namespace murra::gtk {

// The running instance's side of the single-instance rule: it holds the
// instance lock and listens on the instance socket. Every valid hand-over
// reaches the callback on the main loop; nothing a peer sends can block it.
class InstanceServer {
  public:
    using Callback = std::function<void(const Handover&)>;

    InstanceServer(unique_fd lock, unique_fd listener, std::string socket_path, Callback callback);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

  private:
    struct Connection;

    static gboolean on_connection(int, GIOCondition, gpointer self);
    static gboolean on_input(int, GIOCondition, gpointer connection);
    static gboolean on_too_slow(gpointer connection);
    void accept_all();
    void drop(Connection* connection);

    unique_fd m_lock;
    unique_fd m_listener;
    std::string m_socket_path;
    Callback m_callback;
    guint m_watch = 0;
    std::list<std::unique_ptr<Connection>> m_connections;
};

// The single-instance check for `identifier`, made while the shell is built.
// Gives the server when this process is now the running instance. Otherwise
// this start is handed over to the running one and the process ends with
// code 0, also when that one does not answer in time (then it says so on
// standard error). Fails only when neither the lock nor the socket can be set
// up at all.
Result<std::unique_ptr<InstanceServer>> claim_single_instance(const std::string& identifier,
                                                              InstanceServer::Callback callback);

}  // namespace murra::gtk
