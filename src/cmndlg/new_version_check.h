// The new-version check: one request line to a web server over TCP and a reply made of
// four-line records (product, version number, page, a fourth line not read), each value after
// the first tab of its line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zev::cmndlg {

// Error codes of the check; zevCheckForNewVersion answers code - 256 (as unsigned).
namespace nvc {
constexpr int kEmptyServer = 0;
constexpr int kUnresolved = 1;
constexpr int kConnectTimeout = 3;
constexpr int kRefused = 16;
constexpr int kNetworkDown = 17;
constexpr int kTimedOut = 19;
constexpr int kAddressNotAvailable = 22;
constexpr int kNotConnected = 23;
constexpr int kAddressInUse = 24;
constexpr int kNothingSent = 32;
constexpr int kConnectionReset = 34;
constexpr int kReceiveFailed = 36;
constexpr int kOtherConnectError = 71;
constexpr int kNoSocketLibrary = 72;
constexpr int kLineWithoutTab = 80;

constexpr std::uint32_t kNewer = 0;
constexpr std::uint32_t kNotNewer = 3;
constexpr std::uint32_t kUnexpected = 4;
constexpr std::uint32_t ResultOfError(int code)
{
    return static_cast<std::uint32_t>(code) - 256u;
}

// Lines are cut after this many characters.
constexpr std::size_t kMaxLine = 80;
// A reply longer than this is no version list: the check fails (kReceiveFailed).
constexpr std::size_t kMaxReply = 64 * 1024;
// The default limit of the whole exchange: connecting, sending and receiving.
constexpr int kDefaultTimeoutMs = 30000;
} // namespace nvc

struct VersionQuery {
    std::string server;
    std::string requestPath;
    std::uint16_t port = 80;
    std::string productId;
    std::uint32_t currentVersion = 0;
};

// Reads the reply: `nextLine` gives the lines one by one (false at the end). 0 with `page` set
// when a record of `productId` names a version above `currentVersion`; 3 when none does;
// ResultOfError(80) for a line used without a tab.
std::uint32_t ReadVersionReply(const std::function<bool(std::string &)> &nextLine,
                               const std::string &productId, std::uint32_t currentVersion,
                               std::string &page);

// The whole check over the network, within `timeoutMs` from start to end (then kTimedOut, or
// kConnectTimeout while connecting).
std::uint32_t CheckForNewVersion(const VersionQuery &query, std::string &page,
                                 int timeoutMs = nvc::kDefaultTimeoutMs);

// Maps a connect or receive errno to its error code.
int ConnectErrorCode(int error);
int ReceiveErrorCode(int error);

} // namespace zev::cmndlg
