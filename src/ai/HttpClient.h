#pragma once
// Our one HTTP client on libcurl: a blocking request with a connect time-out, an inactivity
// time-out, cancellation through a stop token, verified TLS and no proxy for loopback addresses.
// Transfer failures are thrown as AppError in the "url" domain with the codes callers match on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/AppError.h"

namespace fildor {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent as given. Values must not contain line breaks (curl would send them as they stand).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty, or always for POST/PUT/PATCH

    // The longest wait for any data to go or come once the request started, connecting included.
    std::chrono::milliseconds timeout{30'000};
    // The longest time to establish the connection (TLS included); the inactivity time-out when absent.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // The longest time for the whole request, however steadily data flows; none when absent.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // A buffered body larger than this fails with `responseTooLarge`; 0 means no cap.
    std::size_t maxResponseBytes = 16 * 1024 * 1024;
    // Redirects are not followed unless asked for (then at most 10, HTTP(S) only).
    bool followRedirects = false;

    // When set, the body goes here chunk by chunk instead of into HttpResponse::body (no cap).
    // The status of the final response is passed along. An exception thrown here ends the transfer
    // and is rethrown by send().
    std::function<void(long status, std::string_view chunk)> onBody;
};

struct HttpResponse {
    long status = 0;
    // Header names in lower case, in the order received (of the final response).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

namespace urlerror {
inline constexpr int kUnknown = -1;
inline constexpr int kBadURL = -1000;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kBadServerResponse = -1011;
inline constexpr int kDataLengthExceedsMaximum = -1103;
inline constexpr int kSecureConnectionFailed = -1200;

AppError badServerResponse();
AppError responseTooLarge();
}  // namespace urlerror

class HttpClient {
public:
    // Performs the request on the calling thread. Returns for every HTTP status; throws AppError
    // on transport failures (timed out -1001, cancelled -999, no connection -1004, TLS -1200, …).
    // A stop request ends the transfer within a few milliseconds.
    // The client holds no state: any number of requests may run at once on different threads.
    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) const;
};

}  // namespace fildor
