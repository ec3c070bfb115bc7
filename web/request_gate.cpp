#include "web/request_gate.hpp"

#include <algorithm>
#include <cstring>

#include "platform/process.hpp"

namespace mirevolt {
namespace {

// How often the gate looks for new connections while none of its sockets has bytes.
constexpr int kWatchMs = 10;
// How long a new connection's first bytes are waited for before it joins the gate's queue: a
// browser sends its request at once, and one hand-over less to another thread is worth most
// when the machine is busy.
constexpr int kFirstBytesMs = 5;
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;

// A connection whose first bytes the gate has read already: those first, then the socket.
class HeadFirstStream final : public httplib::Stream {
  public:
    HeadFirstStream(std::uintptr_t socket, std::string head)
        : socket_(socket), head_(std::move(head)) {}

    bool is_readable() const override {
        return taken_ < head_.size() || wait_socket(socket_, false, kReadTimeoutMs);
    }
    bool is_writable() const override { return wait_socket(socket_, true, kWriteTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (taken_ < head_.size()) {
            const std::size_t count = std::min(size, head_.size() - taken_);
            std::memcpy(ptr, head_.data() + taken_, count);
            taken_ += count;
            return static_cast<ssize_t>(count);
        }
        if (!wait_socket(socket_, false, kReadTimeoutMs)) return -1;
        return receive_some(socket_, {reinterpret_cast<std::uint8_t*>(ptr), size});
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return send_some(socket_, {reinterpret_cast<const std::uint8_t*>(ptr), size});
    }

    // The server listens on the loopback address alone.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return static_cast<socket_t>(socket_); }

  private:
    std::uintptr_t socket_;
    std::string head_;
    std::size_t taken_ = 0;
};

}  // namespace

GatedServer::GatedServer(GateLimits limits)
    : limits_(limits),
      workers_(std::make_unique<httplib::ThreadPool>(limits.threads)),
      watcher_([this] { watch(); }) {
    // One request per connection: every request's headers pass the gate.
    set_keep_alive_max_count(1);
}

GatedServer::~GatedServer() {
    stop_gate();
}

void GatedServer::stop_gate() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    watcher_.join();
    workers_->shutdown();
}

// Called on the library's threads for each accepted connection: headers that are there
// already, or within kFirstBytesMs, go on to a worker at once; else the connection joins the
// queue.
bool GatedServer::process_and_close_socket(socket_t sock) {
    const auto socket = static_cast<std::uintptr_t>(sock);
    Waiting waiting{socket, {}, std::chrono::steady_clock::now() + limits_.headerTime};
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || arrived_.size() >= limits_.waiting) {
            close_connection(socket);
            return false;
        }
    }
    if (wait_socket(socket, false, kFirstBytesMs) && take_bytes(waiting)) return true;
    std::lock_guard lock(mutex_);
    if (stopping_) {
        close_connection(socket);
        return false;
    }
    arrived_.push_back(std::move(waiting));
    return true;
}

bool GatedServer::take_bytes(Waiting& waiting) {
    char buffer[4096];
    const std::ptrdiff_t count =
        receive_some(waiting.socket, {reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer});
    if (count <= 0) {
        close_connection(waiting.socket);
        return true;
    }
    const std::size_t from = waiting.head.size() < 3 ? 0 : waiting.head.size() - 3;
    waiting.head.append(buffer, static_cast<std::size_t>(count));
    if (waiting.head.find("\r\n\r\n", from) == std::string::npos &&
        waiting.head.size() < limits_.headerBytes)
        return false;
    workers_->enqueue([this, socket = waiting.socket, head = std::move(waiting.head)]() mutable {
        serve(socket, std::move(head));
    });
    return true;
}

void GatedServer::watch() {
    std::vector<Waiting> waiting;
    std::vector<std::uintptr_t> sockets;
    std::vector<std::uint8_t> readable;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            std::move(arrived_.begin(), arrived_.end(), std::back_inserter(waiting));
            arrived_.clear();
        }
        sockets.clear();
        for (const Waiting& w : waiting)
            sockets.push_back(w.socket);
        readable.assign(sockets.size(), 0);
        wait_readable(sockets, readable, kWatchMs);
        const auto now = std::chrono::steady_clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            bool done = readable[i] && take_bytes(waiting[i]);
            if (!done && now >= waiting[i].deadline) {
                close_connection(waiting[i].socket);
                done = true;
            }
            if (!done) waiting[kept++] = std::move(waiting[i]);
        }
        waiting.resize(kept);
    }
    std::lock_guard lock(mutex_);
    for (const Waiting& w : waiting)
        close_connection(w.socket);
    for (const Waiting& w : arrived_)
        close_connection(w.socket);
    arrived_.clear();
}

void GatedServer::serve(std::uintptr_t socket, std::string head) {
    HeadFirstStream stream(socket, std::move(head));
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    close_connection(socket);
}

}  // namespace mirevolt
