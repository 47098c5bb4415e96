// A loopback HTTP server for tests: one canned answer per connection, requests recorded.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loopback {

// A listening socket on loopback (127.0.0.1 or ::1) with an ephemeral port.
struct Listener {
    // -1 marks a listener that could not be opened; the destructor and TestServer::ok() both test
    // for it.
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(bool v6 = false) {
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        // Zeroed, so the port stays 0 and bind lets the kernel pick a free one; getsockname below
        // reads back which.
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(fd, 8) < 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    // A zero timeout makes poll return at once: this tells whether a connection is waiting without
    // accepting it.
    bool pending() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Serves one canned answer per connection, in order, and records the request bytes.
class TestServer {
public:
    explicit TestServer(std::vector<std::string> answers, bool v6 = false) : listener_(v6) {
        if (listener_.fd < 0) return;
        thread_ = std::thread([this, answers = std::move(answers)] {
            // Runs on the server thread until the answers are used up or serve_one gives up
            // waiting for a client.
            for (const std::string& answer : answers)
                if (!serve_one(answer)) break;
        });
    }
    // Joins because destroying a running std::thread ends the process. With answers left unasked
    // for, this can wait out the 3 s poll in serve_one.
    ~TestServer() {
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return listener_.fd >= 0; }
    uint16_t port() const { return listener_.port; }
    std::string url() const { return listener_.url(); }
    // Returns a copy taken under the lock, since the server thread may still be appending.
    std::vector<std::string> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    size_t count() {
        std::lock_guard lock(mu_);
        return requests_.size();
    }

private:
    bool serve_one(const std::string& answer) {
        pollfd p{listener_.fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) return false;
        const int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        // Two seconds per blocking read or write, so a client that stalls cannot hold up the join
        // in the destructor for good.
        timeval tv{2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::string req = read_request(c);
        {
            // Recorded before the answer goes out, so a client that has its answer will find its
            // request in requests().
            std::lock_guard lock(mu_);
            requests_.push_back(std::move(req));
        }
        size_t off = 0;
        while (off < answer.size()) {
            // send may take just part of the data, hence the offset. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would kill the test.
            const ssize_t r = ::send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
            if (r <= 0) break;
            off += r;
        }
        ::close(c);
        return true;
    }
    // The head, then as many body bytes as its Content-Length says.
    static std::string read_request(int c) {
        std::string req;
        char buf[4096];
        for (;;) {
            const size_t head_end = req.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                size_t want = 0;
                const size_t cl = req.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the CR. For a value
                // of 12 the request is complete at head_end + 4 + 12 bytes; without the header, at
                // the blank line.
                if (cl != std::string::npos && cl < head_end) want = std::stoul(req.substr(cl + 16));
                if (req.size() >= head_end + 4 + want) return req;
            }
            const ssize_t r = ::recv(c, buf, sizeof buf, 0);
            // On a close, error or timeout the bytes received so far are returned, so a partial
            // request is still recorded.
            if (r <= 0) return req;
            req.append(buf, r);
        }
    }

    Listener listener_;
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};


inline std::string ok_answer(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace loopback
