// The new-version check over POSIX sockets.
#include "cmndlg/new_version_check.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zev::cmndlg {

namespace {

// Owns one descriptor and closes it when destroyed, so every early return in CheckForNewVersion
// closes the connection. Copying is deleted so that only one owner closes it, and a negative
// descriptor is never closed.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 once it has passed).
int RemainingMs(Clock::time_point deadline)
{
    // Clamped to between 0 and 2^30 so the value fits an int timeout; a deadline 2500 ms away
    // gives 2500.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Reads lines from a connected socket: blocks of up to 1023 bytes, lines end at "\n" (which is
// removed; a "\r" before it stays), each cut after 80 characters (the rest of the line is
// dropped). A receive error ends the reading with its code.
class LineReader {
public:
    LineReader(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}

    // Returns true for each line ended by '\n'. At the end of the stream it returns true once for
    // a final line without '\n', if that line has any bytes, and false after that. For the stream
    // "a\nb" the calls give "a", then "b", then false. A timeout or error returns false and
    // records its code in m_error.
    bool Next(std::string &line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (m_pos == m_end) {
                if (m_closed)
                    return any;
                // The whole exchange has one deadline: a server that trickles bytes cannot hold
                // the caller longer than that.
                const int wait = RemainingMs(m_deadline);
                pollfd readable{m_fd, POLLIN, 0};
                // Once no time remains, poll is skipped and the zero result counts as a timeout.
                const int ready = wait > 0 ? ::poll(&readable, 1, wait) : 0;
                // An interrupted poll is retried, with the remaining time computed again.
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0) {
                    m_error = ready == 0 ? nvc::kTimedOut : ReceiveErrorCode(errno);
                    m_closed = true;
                    return false;
                }
                // At most 1023 bytes are read into the 1024-byte buffer.
                const ssize_t n = ::recv(m_fd, m_buffer, 1023, 0);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    m_error = ReceiveErrorCode(errno);
                    m_closed = true;
                    return false;
                }
                // Every byte received counts, including those dropped from overlong lines. Once
                // the total passes kMaxReply, reading ends as a receive failure, even in the
                // middle of a line.
                m_received += static_cast<std::size_t>(n);
                if (m_received > nvc::kMaxReply) {
                    m_error = nvc::kReceiveFailed;
                    m_closed = true;
                    return false;
                }
                // Zero bytes means the peer closed the connection; any bytes of a partial line are
                // still delivered as a line.
                if (n == 0) {
                    m_closed = true;
                    return any;
                }
                m_pos = 0;
                m_end = static_cast<std::size_t>(n);
            }
            const char c = m_buffer[m_pos++];
            any = true;
            if (c == '\n')
                return true;
            // Characters past kMaxLine are dropped but still consumed, so the next line starts
            // after this line's '\n'.
            if (line.size() < nvc::kMaxLine)
                line.push_back(c);
        }
    }
    int Error() const { return m_error; }

private:
    int m_fd;
    Clock::time_point m_deadline;
    std::size_t m_received = 0;
    char m_buffer[1024];
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_closed = false;
    // -1 means no error; CheckForNewVersion treats any value of 0 or more as an error code.
    int m_error = -1;
};

// The value after the first tab, or nothing for a line without one.
bool ValueOf(const std::string &line, std::string &value)
{
    // Everything after the first tab is the value, so "a\tb\tc" gives "b\tc".
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos)
        return false;
    value = line.substr(tab + 1);
    return true;
}

// Skips leading spaces and tabs, then reads decimal digits up to the first non-digit: "  42abc"
// gives 42, and an empty value gives 0. A number above 32 bits gives 2^32, which is greater than
// every current version, so it counts as newer.
std::uint64_t ParseUnsigned(const std::string &text)
{
    std::uint64_t v = 0;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFull + 1; // above every 32-bit version
    }
    return v;
}

} // namespace

// Maps connect errno values to nvc codes; any errno not listed becomes kOtherConnectError.
int ConnectErrorCode(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return nvc::kRefused;
    case ENETDOWN:
    case ENETUNREACH:
        return nvc::kNetworkDown;
    case ETIMEDOUT:
        return nvc::kTimedOut;
    case EADDRNOTAVAIL:
        return nvc::kAddressNotAvailable;
    case EADDRINUSE:
        return nvc::kAddressInUse;
    default:
        return nvc::kOtherConnectError;
    }
}

// Maps receive errno values to nvc codes; any errno not listed becomes kReceiveFailed.
int ReceiveErrorCode(int error)
{
    switch (error) {
    case ENOTCONN:
        return nvc::kNotConnected;
    case ECONNRESET:
        return nvc::kConnectionReset;
    default:
        return nvc::kReceiveFailed;
    }
}

// Reads the reply as records of four lines, each carrying its value after a tab. Only the first
// record whose first value equals productId is used: its second line is the version and its third
// the page. For example, with the lines "p\tX", "v\t12", "u\tpage" and a current version of 10,
// the result is kNewer with page "page". If the lines end first, the result is kNotNewer.
std::uint32_t ReadVersionReply(const std::function<bool(std::string &)> &nextLine,
                               const std::string &productId, std::uint32_t currentVersion,
                               std::string &page)
{
    page.clear();
    std::string line, value;
    while (nextLine(line)) {
        if (!ValueOf(line, value))
            return nvc::ResultOfError(nvc::kLineWithoutTab);
        // The three skipped lines of another product's record are not checked for tabs.
        if (value != productId) {
            // Not ours: the rest of the record is not read.
            for (int i = 0; i < 3; ++i)
                if (!nextLine(line))
                    return nvc::kNotNewer;
            continue;
        }
        if (!nextLine(line))
            return nvc::kNotNewer;
        if (!ValueOf(line, value))
            return nvc::ResultOfError(nvc::kLineWithoutTab);
        // The comparison is made here, but its result waits until the page line has been checked,
        // so a page line without a tab gives the error even when the version is not newer.
        const bool newer = currentVersion < ParseUnsigned(value);
        if (!nextLine(line))
            return nvc::kNotNewer;
        if (!ValueOf(line, value))
            return nvc::ResultOfError(nvc::kLineWithoutTab);
        if (!newer)
            return nvc::kNotNewer;
        page = value;
        return nvc::kNewer;
    }
    return nvc::kNotNewer;
}

// Resolves the server over IPv4, connects without blocking, sends the request and parses the
// reply, all under one deadline set timeoutMs from the start. An error recorded by the reader
// overrides the parsed result and clears the page.
std::uint32_t CheckForNewVersion(const VersionQuery &query, std::string &page, int timeoutMs)
{
    page.clear();
    if (query.server.empty())
        return nvc::ResultOfError(nvc::kEmptyServer);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    addrinfo hints{};
    // Only IPv4 addresses are requested, and the first address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(query.server.c_str(), nullptr, &hints, &found) != 0 || !found)
        return nvc::ResultOfError(nvc::kUnresolved);
    sockaddr_in address{};
    // The address is copied before freeaddrinfo releases the list it points into.
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    // The port is stored in network byte order.
    address.sin_port = htons(query.port);

    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        return nvc::ResultOfError(nvc::kOtherConnectError);
    // Non-blocking mode makes connect return at once, so the wait can be bounded by poll and the
    // deadline.
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);

    if (::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // A connect that succeeds at once skips the wait.
        if (errno != EINPROGRESS)
            return nvc::ResultOfError(ConnectErrorCode(errno));
        // The connection is pending: wait until the socket is writable, within the time limit
        // (the overall bound that keeps an unanswering server from holding the caller).
        pollfd waiting{socket.fd(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, RemainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return nvc::ResultOfError(nvc::kConnectTimeout);
        if (ready < 0)
            return nvc::ResultOfError(ConnectErrorCode(errno));
        int error = 0;
        socklen_t length = sizeof error;
        // A writable socket does not by itself mean the connection succeeded; SO_ERROR gives the
        // actual outcome.
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            return nvc::ResultOfError(ConnectErrorCode(error));
    }
    ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
    // The request line is short: it fits the socket's buffer, so sending does not wait. Should it
    // wait, what is left of the deadline bounds it.
    const int left = std::max(RemainingMs(deadline), 1);
    // With 2500 ms left, this gives {2, 500000}. The minimum of 1 ms keeps the send timeout from
    // being zero.
    timeval limit{left / 1000, (left % 1000) * 1000};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    // The request is a single line made of the server name and the request path, with no headers.
    const std::string request = "GET http://" + query.server + query.requestPath + "\r\n";
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a closed peer produce an error return instead of SIGPIPE.
        sent = ::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // Zero bytes or an error means nothing was sent; a partial send counts as sent.
    if (sent <= 0)
        return nvc::ResultOfError(nvc::kNothingSent);

    LineReader reader(socket.fd(), deadline);
    const std::uint32_t result =
        ReadVersionReply([&](std::string &line) { return reader.Next(line); }, query.productId,
                         query.currentVersion, page);
    // A reader error, including a timeout, takes precedence even over a kNewer found before the
    // error.
    if (reader.Error() >= 0) {
        page.clear();
        return nvc::ResultOfError(reader.Error());
    }
    return result;
}

} // namespace zev::cmndlg
