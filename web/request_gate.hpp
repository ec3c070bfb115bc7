// The HTTP server of `view` with a gate in front of its threads: a connection reaches a thread
// only once its request's headers are all there, and one whose headers take longer than a few
// seconds is closed. Clients that send their headers a byte at a time hold no thread, so they
// can't keep the page's own requests waiting.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mirevolt {

// The gate overrides cpp-httplib's protected Server::process_and_close_socket and calls its
// protected process_request, which are no public interface and may change with any version:
// another version of httplib.h stops the build here until the gate is checked against it.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "web/request_gate.cpp is written against cpp-httplib 0.11.4's protected "
              "Server::process_and_close_socket and process_request: check it against this "
              "httplib.h, then change the version here");

struct GateLimits {
    std::chrono::milliseconds headerTime{5000};  // from the connection to its headers' end
    std::size_t headerBytes = 64 * 1024;         // past this the request goes on as it is
    std::size_t waiting = 512;                   // connections waiting; more are closed
    std::size_t threads = 8;                     // requests served at once
};

class GatedServer : public httplib::Server {
  public:
    explicit GatedServer(GateLimits limits = {});
    ~GatedServer() override;
    GatedServer(const GatedServer&) = delete;
    GatedServer& operator=(const GatedServer&) = delete;

    // Closes the connections still waiting and finishes the requests being served; call after
    // listening has ended.
    void stop_gate();

  private:
    struct Waiting {
        std::uintptr_t socket;
        std::string head;
        std::chrono::steady_clock::time_point deadline;
    };

    bool process_and_close_socket(socket_t sock) override;
    void watch();
    // Reads what a readable connection sent; true when it is done waiting (served or closed).
    bool take_bytes(Waiting& waiting);
    void serve(std::uintptr_t socket, std::string head);

    GateLimits limits_;
    std::mutex mutex_;
    std::vector<Waiting> arrived_;
    bool stopping_ = false;
    std::unique_ptr<httplib::ThreadPool> workers_;
    std::thread watcher_;
};

}  // namespace mirevolt
