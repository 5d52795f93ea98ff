// A server for one connection on a plain socket on loopback: it records the request head the
// client wrote and answers with canned bytes, then closes. For replies no real server sends.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::test {

struct RawServer {
    explicit RawServer(std::string reply) : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        port = acceptor.local_endpoint().port();
        thread = std::thread([this, reply = std::move(reply)] {
            asio::ip::tcp::socket s(io);
            acceptor.accept(s);
            std::error_code ec;
            asio::read_until(s, asio::dynamic_buffer(request), "\r\n\r\n", ec);
            asio::write(s, asio::buffer(reply), ec);
            s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        });
    }
    ~RawServer() { thread.join(); }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    unsigned short port;
    std::string request;  // written by the server's thread; read it after the reply has come
    std::thread thread;
};

}  // namespace corvane::test
