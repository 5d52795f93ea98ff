// A proxy on loopback that tunnels every CONNECT to one server on loopback, whatever host
// the request names. With https_proxy pointing at it, a client reaches the stand-in
// catalogue as https://catalogue.test:<port> (the stand-in's certificate names that host):
// over real TLS, under a host that is not loopback, as a remote catalogue's is. Plain
// http does not pass here while http_proxy is unset: it goes straight to its address.
#pragma once

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::test {

class TunnelProxy {
  public:
    explicit TunnelProxy(unsigned short upstream_port) : upstream_port_(upstream_port) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TunnelProxy() {
        io_.stop();
        thread_.join();
    }
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    // The value for https_proxy.
    std::string address() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }
    // The CONNECT targets seen so far ("host:port"), in order.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    using tcp = asio::ip::tcp;
    using Socket = std::shared_ptr<tcp::socket>;

    asio::awaitable<void> accept_loop() {
        for (;;) {
            std::error_code ec;
            tcp::socket client =
                co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
            asio::co_spawn(io_, tunnel(std::make_shared<tcp::socket>(std::move(client))),
                           asio::detached);
        }
    }

    asio::awaitable<void> tunnel(Socket client) {
        std::error_code ec;
        auto use = asio::redirect_error(asio::use_awaitable, ec);
        // The client sends nothing more before the proxy's answer.
        std::string head;
        co_await asio::async_read_until(*client, asio::dynamic_buffer(head), "\r\n\r\n", use);
        if (ec || head.rfind("CONNECT ", 0) != 0)
            co_return;
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(head.substr(8, head.find(' ', 8) - 8));
        }
        auto upstream = std::make_shared<tcp::socket>(io_);
        co_await upstream->async_connect({asio::ip::make_address("127.0.0.1"), upstream_port_},
                                         use);
        if (ec)
            co_return;
        constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
        co_await asio::async_write(*client, asio::buffer(kEstablished), use);
        if (ec)
            co_return;
        asio::co_spawn(io_, relay(client, upstream), asio::detached);
        asio::co_spawn(io_, relay(upstream, client), asio::detached);
    }

    static asio::awaitable<void> relay(Socket from, Socket to) {
        std::error_code ec;
        auto use = asio::redirect_error(asio::use_awaitable, ec);
        std::array<char, 16384> buf;
        for (;;) {
            std::size_t n = co_await from->async_read_some(asio::buffer(buf), use);
            if (ec)
                break;
            co_await asio::async_write(*to, asio::buffer(buf.data(), n), use);
            if (ec)
                break;
        }
        to->shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    unsigned short upstream_port_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::thread thread_;
};

}  // namespace corvane::test
