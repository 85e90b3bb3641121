// The new-version check against a small server on the loopback address.
#include "cmndlg/cmndlg.h"
#include "cmndlg/new_version_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zev::cmndlg {
namespace {

// Accepts one connection on 127.0.0.1, reads the request line, sends `reply` and closes.
class OneShotServer {
public:
    // The zeroed address has port 0, so the kernel picks a free port, read back with getsockname.
    // The thread starts last, once the socket is listening.
    explicit OneShotServer(std::string reply) : m_reply(std::move(reply))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listen, 1);
        m_thread = std::thread([this] { serve(); });
    }
    // Joining is bounded, because serve gives up after five seconds without a connection.
    ~OneShotServer()
    {
        m_thread.join();
        ::close(m_listen);
    }
    std::uint16_t port() const { return m_port; }
    const std::string &request() const { return m_request; }

private:
    // Reads until the first newline or until the peer closes or fails, then sends the reply and
    // closes. A 20-byte reply goes out as pieces of 7, 7 and 6.
    void serve()
    {
        // Bounded: a test that never connects ends the server after five seconds.
        pollfd waiting{m_listen, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1)
            return;
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[512];
        // Only the first line is waited for; bytes after it in the same recv are kept as well.
        while (m_request.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_request.append(buffer, static_cast<std::size_t>(n));
        }
        // Sent in small pieces so that lines cross the reader's blocks.
        for (std::size_t i = 0; i < m_reply.size(); i += 7)
            ::send(client, m_reply.data() + i, std::min<std::size_t>(7, m_reply.size() - i),
                   MSG_NOSIGNAL);
        ::close(client);
    }

    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::string m_reply;
    std::string m_request;
    std::thread m_thread;
};

// Version is the caller's current version, which the server's number must exceed.
VersionQuery Query(std::uint16_t port, std::uint32_t version = 100)
{
    return VersionQuery{"127.0.0.1", "/nvc/check.txt", port, "brevant-fr", version};
}

// The first record is for another product with a higher version, so a result of 0 shows the check
// picks by product and not by the largest number.
const std::string kReply = "product\tother\nversion\t999\npage\thttp://x.test/other\nnote\tx\n"
                           "product\tbrevant-fr\nversion\t120\npage\thttp://x.test/new\nnote\t-\n";

// Result 0 comes with the page when the server's version is higher. 3 means no newer version,
// including an absent product or an incomplete record. ResultOfError(80) marks a malformed line.
// Example: the "equal" case has 120 against 120, so 3 and no page.
TEST(CmndlgNewVersion, Exchanges)
{
    struct Case {
        const char *what;
        std::string reply;
        std::uint32_t version;
        std::uint32_t result;
        std::string page;
    };
    // The case expects 3, so the over-long line neither matches the product nor fails as a line
    // without a tab.
    const std::string longLine = "product\tbrevant-fr" + std::string(100, 'z') + "\n";
    const Case cases[] = {
        {"newer", kReply, 100, 0, "http://x.test/new"},
        {"equal", kReply, 120, 3, ""},
        {"current is newer", kReply, 121, 3, ""},
        {"product absent", "product\tother\nversion\t999\npage\tp\nnote\t\n", 1, 3, ""},
        {"empty reply", "", 1, 3, ""},
        {"line without tab", "version\n", 1, nvc::ResultOfError(80), ""},
        {"version line without tab", "product\tbrevant-fr\n120\n", 1, nvc::ResultOfError(80), ""},
        {"carriage return stays in the key", "product\tbrevant-fr\r\nversion\t120\npage\tp\n", 1, 3,
         ""},
        {"cut after 80 characters", longLine + "version\t120\npage\tp\nx\t\n", 1, 3, ""},
        {"other records skipped without tabs",
         "product\tother\nno tab\nno tab\nno tab\nproduct\tbrevant-fr\nversion\t2\npage\tq\n", 1, 0,
         "q"},
        {"record ends early", "product\tbrevant-fr\nversion\t5\n", 1, 3, ""},
    };
    // A fresh server per case, since each one answers a single connection.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OneShotServer server(c.reply);
        std::string page;
        EXPECT_EQ(CheckForNewVersion(Query(server.port(), c.version), page, 5000), c.result);
        EXPECT_EQ(page, c.page);
        // The same absolute-form request line with CRLF, whatever the reply.
        EXPECT_EQ(server.request(), "GET http://127.0.0.1/nvc/check.txt\r\n");
    }
}

// The port is taken from a socket that is bound and then closed, so nothing listens on it. The
// page, preset to "stale", must come back empty.
TEST(CmndlgNewVersion, NetworkFailures)
{
    // A port nobody listens on: bind one, then close it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    const std::uint16_t closedPort = ntohs(address.sin_port);
    ::close(s);

    std::string page = "stale";
    EXPECT_EQ(CheckForNewVersion(Query(closedPort), page, 5000), nvc::ResultOfError(16));
    EXPECT_EQ(page, "");
    VersionQuery empty = Query(80);
    empty.server.clear();
    EXPECT_EQ(CheckForNewVersion(empty, page, 5000), nvc::ResultOfError(0));
    VersionQuery unknown = Query(80);
    unknown.server = "host.invalid";
    // Names under .invalid are reserved and never resolve, so resolution fails.
    EXPECT_EQ(CheckForNewVersion(unknown, page, 5000), nvc::ResultOfError(1));
}

// The buffers hold the terminating zero (size + 1). The environment points at port 1, so success
// and a request on this server show the library ignores it. Version 7 is below 120, so the answer
// is 0.
TEST(CmndlgNewVersion, ExportedFunctionUsesTheCallersServerOnly)
{
    OneShotServer server(kReply);
    auto buffer = [](const std::string &s) {
        ZevBuffer b;
        b.Assign(s.c_str(), static_cast<std::uint32_t>(s.size() + 1));
        return b;
    };
    // A setting in the environment is the program's business: the library never reads it.
    setenv("BREVANT_NVC_SERVER", "127.0.0.1:1", 1);
    ZevString page;
    const std::uint32_t result =
        zevCheckForNewVersion(buffer("127.0.0.1"), buffer("/nvc/check.txt"), server.port(), page,
                              buffer("brevant-fr"), 7);
    // Removed before the checks so later tests do not see it.
    unsetenv("BREVANT_NVC_SERVER");
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(page.Utf8(), "http://x.test/new");
    EXPECT_EQ(server.request(), "GET http://127.0.0.1/nvc/check.txt\r\n");
}

// A server that accepts and then sends forever, slowly or in bulk: one deadline covers the
// whole exchange, and a reply over 64 KiB fails.
TEST(CmndlgNewVersion, TricklingAndEndlessServersEndTheCheck)
{
    struct Case {
        const char *what;
        int pauseMs;          // between two pieces
        std::size_t piece;    // bytes per piece
        std::uint32_t result; // expected
    };
    // Trickle sends one byte every 100 ms, about 15 bytes in 1.5 s, far under 64 KiB, so only the
    // deadline can end it. Flood passes 64 KiB well before the deadline.
    const Case cases[] = {
        {"trickle", 100, 1, nvc::ResultOfError(nvc::kTimedOut)},
        {"flood", 0, 4096, nvc::ResultOfError(nvc::kReceiveFailed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listen, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(listen, reinterpret_cast<sockaddr *>(&address), &length);
        ::listen(listen, 1);
        std::atomic<bool> stop{false};
        // Captures by reference; c, listen and stop outlive the thread because it is joined below.
        std::thread serverThread([&] {
            pollfd waiting{listen, POLLIN, 0};
            if (::poll(&waiting, 1, 5000) != 1)
                return;
            const int client = ::accept(listen, nullptr, nullptr);
            // Whole records of another product, sent again and again.
            std::string block;
            // Whole records of a product that never matches, at least one piece long. Each record
            // is 38 bytes: 1 record for trickle, 108 (4104 bytes) for flood.
            while (block.size() < c.piece)
                block += "product\tautre\nversion\t1\npage\tx\nnote\ty\n";
            std::size_t at = 0;
            while (!stop) {
                // Pieces stop at the block's end and wrap, so the stream stays whole records.
                // Flood sends 4096, then the remaining 8, then starts again at 0.
                const std::size_t n = std::min(c.piece, block.size() - at);
                // The loop ends when the client is gone (MSG_NOSIGNAL turns that into an error,
                // not SIGPIPE) or when stop is set.
                if (::send(client, block.data() + at, n, MSG_NOSIGNAL) < 0)
                    break;
                at = (at + n) % block.size();
                if (c.pauseMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
            }
            ::close(client);
        });
        std::string page;
        const auto start = std::chrono::steady_clock::now();
        // 1500 ms is the deadline for the whole exchange.
        const std::uint32_t result = CheckForNewVersion(Query(ntohs(address.sin_port)), page, 1500);
        const auto took = std::chrono::steady_clock::now() - start;
        stop = true;
        serverThread.join();
        ::close(listen);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(page.empty());
        // Under 5 s even when trickling. A byte arrives every 100 ms, so a timeout restarted on
        // each read would never fire; this shows one deadline covers the whole exchange.
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

} // namespace
} // namespace zev::cmndlg
