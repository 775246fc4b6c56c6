/*
 * Sends one HTTP request with libcurl and blocks until the final response, an error, a time-out or
 * a stop. send() checks the address and the header lines, then sets up an easy handle and drives
 * it through a multi handle, because the wait of a multi handle can be interrupted from another
 * thread. Curl's callbacks write into a Transfer on send()'s stack: headers, body, the time of the
 * last activity and the reason when a callback breaks off. After the loop those reasons are looked
 * at before curl's own result code, which transferError() maps to the codes callers match on.
 */
#include "ai/HttpClient.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace fildor {

namespace urlerror {
AppError badServerResponse() {
    return {AppError::kUrlDomain, kBadServerResponse, "Der Server hat eine ungültige Antwort gesendet."};
}
AppError responseTooLarge() {
    return {AppError::kUrlDomain, kDataLengthExceedsMaximum, "Die Antwort des Servers ist zu groß."};
}
}  // namespace urlerror

namespace {

using SteadyClock = std::chrono::steady_clock;

// Loopback never goes through a proxy: a proxy variable would otherwise receive the document text
// meant for a server on this machine.
constexpr std::string_view kLoopback = "127.0.0.1,localhost,::1";

void initialiseCurlOnce() {
    static std::once_flag once;
    // curl_global_init() must finish before other curl calls and is not thread-safe in every
    // libcurl build, so call_once makes later threads wait for the first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimHeaderValue(std::string_view value) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    return value;
}

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 is needed: without it the view would end before the NUL, and the NUL
    // would not be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

AppError badURL() { return {AppError::kUrlDomain, urlerror::kBadURL, "Die Adresse des Servers ist ungültig."}; }

// Only http and https addresses are sent; everything else fails before any connection.
void checkAddress(const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) throw AppError(AppError::kUrlDomain, urlerror::kUnknown, "Die Anfrage konnte nicht vorbereitet werden.");
    // A missing scheme is guessed as curl itself would ("host/path" is http).
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) != CURLUE_OK) throw badURL();
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) throw badURL();
    const std::string_view name(scheme);
    // Must be decided before curl_free(), since name is only a view into the string curl
    // allocated.
    const bool spoken = name == "http" || name == "https";
    curl_free(scheme);
    if (!spoken) throw badURL();
}

AppError transferError(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return AppError::timedOut();
        case CURLE_URL_MALFORMAT:
            return badURL();
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {AppError::kUrlDomain, urlerror::kCannotFindHost, "Der Server wurde nicht gefunden."};
        case CURLE_COULDNT_CONNECT:
            return {AppError::kUrlDomain, urlerror::kCannotConnectToHost,
                    "Es konnte keine Verbindung zum Server hergestellt werden."};
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {AppError::kUrlDomain, urlerror::kNetworkConnectionLost,
                    "Die Verbindung zum Server wurde unterbrochen."};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return {AppError::kUrlDomain, urlerror::kSecureConnectionFailed,
                    "Es konnte keine sichere Verbindung zum Server hergestellt werden."};
        // The address was checked before sending: here the reply was not HTTP (curl reports a
        // banner such as "SSH-2.0-…" as a refused HTTP/0.9 reply) or redirected to another scheme.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS:
            return urlerror::badServerResponse();
        case CURLE_FILESIZE_EXCEEDED:
            return urlerror::responseTooLarge();
        default:
            return {AppError::kUrlDomain, urlerror::kUnknown, "Die Anfrage an den Server ist fehlgeschlagen."};
    }
}

// State shared with curl's callbacks; they all run on the thread that calls send().
struct Transfer {
    const HttpRequest* request = nullptr;
    CURL* easy = nullptr;
    HttpResponse response;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool tooLarge = false;
    // An exception from onBody, parked here because it must not unwind through curl's C code;
    // send() rethrows it.
    std::exception_ptr callbackError;
};

// Curl calls this once per header line, line end included. "Content-Type: text/html" is stored as
// name "content-type" and value "text/html"; a line without a colon, such as the blank one that
// ends the headers, is skipped. Returning anything but the full length would end the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after 100 Continue or a redirect): keep only the last one's headers.
        transfer->response.headers.clear();
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), asciiLower);
    transfer->response.headers.emplace_back(std::move(name), std::string(trimHeaderValue(line.substr(colon + 1))));
    return length;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    const HttpRequest& request = *transfer->request;
    if (request.onBody) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        try {
            request.onBody(status, std::string_view(data, length));
        } catch (...) {
            transfer->callbackError = std::current_exception();
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        return length;
    }
    // Checked before appending, so the buffer stays within the cap: with a cap of 100 and 90 bytes
    // held, a chunk of 10 is kept and one of 11 ends the transfer. Curl hands over decoded data,
    // so a compressed body counts at its unpacked size.
    if (request.maxResponseBytes != 0 && transfer->response.body.size() + length > request.maxResponseBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->response.body.append(data, length);
    return length;
}

// Curl calls this even when nothing moves, so only a changed byte count renews the activity time.
// It keeps a long upload alive, during which onHeader() and onWrite() may have nothing to do.
// Returning 0 lets the transfer go on.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    if (downloaded != transfer->lastDown || uploaded != transfer->lastUp) {
        transfer->lastDown = downloaded;
        transfer->lastUp = uploaded;
        transfer->lastActivity = SteadyClock::now();
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string noProxyList() {
    std::string list(kLoopback);
    // Setting the option replaces the environment's list, so the user's own entries are kept.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value && *value) {
            list += ',';
            list += value;
            break;
        }
    }
    return list;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        if (std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    initialiseCurlOnce();
    if (stop.stop_requested()) throw AppError::cancelled();
    checkAddress(request.url);
    for (const auto& [name, value] : request.headers) {
        // A line break would let one value add further header lines, and a NUL would cut the line
        // short because curl takes it as a C string. A colon in the name would shift the border
        // between name and value.
        if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.find(':') != std::string::npos) {
            // The value is deliberately not quoted: it may be a secret.
            throw AppError(AppError::kUrlDomain, urlerror::kUnknown,
                           "Die Anfrage enthält eine ungültige Kopfzeile und wurde nicht gesendet.");
        }
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw AppError(AppError::kUrlDomain, urlerror::kUnknown, "Die Anfrage konnte nicht vorbereitet werden.");

    Transfer transfer;
    transfer.request = &request;
    transfer.easy = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headerList;
    const auto appendHeader = [&](const std::string& line) {
        // On failure the append returns null and leaves the old list alone, so headerList still
        // owns it. On success the old pointer must be released before the reset: a list that
        // already has entries keeps its head, and reset() would otherwise free the list just
        // extended.
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (!grown) throw AppError(AppError::kUrlDomain, urlerror::kUnknown, "Die Anfrage konnte nicht vorbereitet werden.");
        (void)headerList.release();
        headerList.reset(grown);
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        appendHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    appendHeader("Expect:");  // no 100-continue round trip for larger bodies

    const std::string noProxy = noProxyList();
    const auto connectTimeout = request.connectTimeout.value_or(request.timeout);
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for time-outs, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Zero would select curl's own default instead of a short wait, so the smallest value passed
    // is 1 ms.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connectTimeout.count())));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Fildor");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    // POST, PUT and PATCH count as sending a body even when it is empty, so they go out with a
    // length of 0.
    const bool sendsBody = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                           request.method == "PATCH";
    if (request.method == "GET" && !sendsBody) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (sendsBody) {
            // Curl keeps only the pointer and does not copy the body, so the request must stay
            // unchanged until the transfer ends. The explicit size lets the body contain NUL
            // bytes.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        // POSTFIELDS has already turned the request into a POST; for other methods this replaces
        // just the word on the request line. A DELETE without a body skips the block above and
        // needs only this.
        if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_multi_add_handle(multi.get(), handle);
    std::atomic<bool> stopped = false;
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool inactive = false;
    {
        // Wakes the poll below at once, so a stop ends the transfer within milliseconds.
        std::stop_callback onStop(stop, [&] {
            // Runs on the thread that requests the stop, or right here if the stop has already
            // come. curl_multi_wakeup() may be called from another thread, and leaving this block
            // waits for a running callback, so the multi handle outlives it.
            stopped = true;
            curl_multi_wakeup(multi.get());
        });
        const auto started = SteadyClock::now();
        transfer.lastActivity = started;
        while (true) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                finished = true;
                break;
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    finished = true;
                }
            }
            // A transfer that finishes in the same round as a stop still counts as finished: the
            // code after the loop looks at finished first.
            if (finished || stopped) break;
            using std::chrono::duration_cast, std::chrono::milliseconds;
            const auto now = SteadyClock::now();
            // The inactivity limit counts from the last activity, the total limit from the start;
            // the smaller remainder decides.
            auto left = duration_cast<milliseconds>(request.timeout - (now - transfer.lastActivity));
            if (request.totalTimeout) {
                left = std::min(left, duration_cast<milliseconds>(*request.totalTimeout - (now - started)));
            }
            if (left.count() <= 0) {
                inactive = true;
                break;
            }
            // With a 30 s time-out and the last activity 29.96 s ago, 40 ms are left and the poll
            // waits at most that long; after 5 s of silence 25 s are left and the wait is capped
            // at 100 ms.
            const int waitMs = static_cast<int>(std::clamp<long long>(left.count(), 1, 100));
            curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), handle);

    if (!finished) {
        if (inactive) throw AppError::timedOut();
        throw AppError::cancelled();
    }
    if (result != CURLE_OK) {
        // Both reasons reach curl as a short write and come back as CURLE_WRITE_ERROR, which says
        // nothing about the cause, so they are checked before the general mapping.
        if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
        if (transfer.tooLarge) throw urlerror::responseTooLarge();
        throw transferError(result);
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // HTTP status codes start at 100; a value of 0 means that curl received no status.
    if (transfer.response.status < 100) throw urlerror::badServerResponse();
    return std::move(transfer.response);
}

}  // namespace fildor
