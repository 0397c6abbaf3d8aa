// The debugger's side of the remote protocol, for tests: a TCP client that sends packets and
// reads the server's acknowledgements and replies.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mcu/rsp.h"

namespace mcu_test {

// The debugger's side: packets out, the server's acknowledgements and replies in.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // A server that never answers fails the test instead of hanging it; the limit leaves room
        // for a sanitizer build on a loaded machine, where running to a watchpoint took over 10 s.
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool connected() const { return connected_; }
    void send_raw(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next input from the server (acks included).
    mcu::rsp::Input next() {
        while (inputs_.empty()) {
            uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return {mcu::rsp::Input::kBadPacket, "", "closed"};
            }
            for (mcu::rsp::Input& in : framer_.feed(buffer, static_cast<std::size_t>(n))) {
                inputs_.push_back(std::move(in));
            }
        }
        mcu::rsp::Input in = inputs_.front();
        inputs_.erase(inputs_.begin());
        return in;
    }
    // The next packet, acknowledged; acks before it skipped.
    std::string reply() {
        for (;;) {
            const mcu::rsp::Input in = next();
            if (in.kind == mcu::rsp::Input::kPacket) {
                ::send(fd_, "+", 1, MSG_NOSIGNAL);  // after the last reply the server may be gone
                return in.payload;
            }
            if (in.kind == mcu::rsp::Input::kBadPacket) {
                return "<" + in.error + ">";
            }
        }
    }
    std::string request(const std::string& payload) {
        send_raw(mcu::rsp::frame(payload));
        return reply();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    mcu::rsp::Framer framer_;
    std::vector<mcu::rsp::Input> inputs_;
};

}  // namespace mcu_test
