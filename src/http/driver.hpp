// libcurl's multi interface driven by Asio. Each driver owns one multi handle and a
// strand on one of a few network threads shared by the process; every call into
// libcurl for its transfers is made on that strand. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <unordered_map>

namespace corvane::http {

using Strand = asio::strand<asio::any_io_executor>;

// What the driver knows of a transfer. The easy handle's CURLOPT_PRIVATE points at it;
// the driver calls finished() on the strand once the handle has left the multi handle.
class EasyOwner {
  public:
    virtual void finished(CURLcode result) = 0;

  protected:
    ~EasyOwner() = default;
};

class Driver : public std::enable_shared_from_this<Driver> {
  public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    Strand& strand() { return strand_; }

    // On the strand. add() sets CURLOPT_PRIVATE; on failure the owner is told at once.
    void add(CURL* easy, EasyOwner& owner);
    void remove(CURL* easy);

  private:
    struct Socket;

    void action(curl_socket_t fd, int events);
    void arm(const std::shared_ptr<Socket>& s);
    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*);
    static int on_timer(CURLM*, long ms, void* self);
    static void on_ready(const std::weak_ptr<Driver>& w, const std::weak_ptr<Socket>& ws,
                         std::error_code ec, int event);

    Strand strand_;
    asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
};

// libcurl's process-wide set-up, done once before the first use.
void curl_global_setup();

}  // namespace corvane::http
