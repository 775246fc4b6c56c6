/*
 * Exercises HttpClient::send against servers that run inside the test process. A test scripts a
 * path, builds an HttpRequest and checks either the returned HttpResponse or the thrown AppError,
 * which outcomeOf turns into a "domain:code" string or "ok". Error statuses such as 500 come back
 * as responses, while failed connections, expired limits, stops and errors from the body callback
 * arrive as exceptions. The tests for limits and stops set a 30 s server delay against a 10 s
 * bound on elapsed time, so passing means that the client ended the transfer.
 */
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "Outcome.h"
#include "ai/HttpClient.h"
#include "support/RawServer.h"
#include "support/http/ScriptedServer.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using testing::outcomeOf;
using testing::ScriptedResponse;
using testing::ScriptedServer;

TEST(HttpClient, SendsMethodPathHeadersAndBodyAndReturnsTheResponse) {
    ScriptedServer server;
    server.script("POST", "/echo", ScriptedResponse(201, "angekommen").withContentType("text/plain"));

    HttpRequest request;
    request.method = "POST";
    request.url = server.baseURL() + "/echo";
    request.headers = {{"X-Probe", "eins"}, {"Content-Type", "application/json"}};
    request.body = R"({"a":1})";
    const HttpResponse response = HttpClient().send(request);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "angekommen");
    // Both spellings must find the header, because HTTP header names do not depend on case.
    EXPECT_EQ(response.header("content-type"), "text/plain");
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    const auto requests = server.requests();
    // An ASSERT, since the lines below index the first element and must not run on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/echo");
    EXPECT_EQ(requests[0].header("x-probe"), "eins");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // curl may add "Expect: 100-continue" to a request with a body by itself and then wait for the
    // server's go-ahead, so the client has to suppress it.
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
    EXPECT_EQ(requests[0].body, R"({"a":1})");
}

TEST(HttpClient, ErrorStatusesAreReturnedNotThrown) {
    ScriptedServer server;
    server.script("GET", "/kaputt", ScriptedResponse(500, "nein"));
    HttpRequest request;
    // The method stays unset, and the match with the "GET" script shows that GET is the default.
    request.url = server.baseURL() + "/kaputt";
    const HttpResponse failed = HttpClient().send(request);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "nein");
    // Nothing is scripted for this path, so the server answers 404, which is again a plain
    // response.
    request.url = server.baseURL() + "/fehlt";
    EXPECT_EQ(HttpClient().send(request).status, 404);
}

TEST(HttpClient, ClosedPortFailsWithCannotConnect) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort()) + "/";
    EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "url:-1004");
}

// Covers two kinds of silence: no answer at all, and a body that stops after 100 of 4096 bytes.
// The 200 ms timeout has to catch both.
TEST(HttpClient, InactivityEndsTransfersThatWaitOrStallMidBody) {
    ScriptedServer server;
    server.script("GET", "/spaet", ScriptedResponse(200, "{}").withDelay(30s));
    server.script("GET", "/stockt", ScriptedResponse(200, std::string(4096, 'x')).withStall(100, 30s));
    for (const char* path : {"/spaet", "/stockt"}) {
        SCOPED_TRACE(path);
        HttpRequest request;
        request.url = server.baseURL() + path;
        request.timeout = 200ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "url:-1001");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the server's 30 s
    }
}

TEST(HttpClient, TotalTimeoutEndsATransferThatIsNeverIdleLongEnough) {
    ScriptedServer server;
    server.script("GET", "/langsam", ScriptedResponse(200, std::string(4096, 'x')).withStall(100, 30s));
    HttpRequest request;
    request.url = server.baseURL() + "/langsam";
    // The inactivity limit is set out of reach at 60 s, so that only the total limit of 200 ms can
    // end this stalled transfer in time. Both limits report the same outcome.
    request.timeout = 60s;
    request.totalTimeout = 200ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "url:-1001");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // neither the stall nor the inactivity limit
}

TEST(HttpClient, StopRequestEndsARunningTransfer) {
    ScriptedServer server;
    server.script("GET", "/spaet", ScriptedResponse(200, "{}").withDelay(30s));
    HttpRequest request;
    request.url = server.baseURL() + "/spaet";
    std::stop_source stop;
    std::string outcome;
    std::jthread caller([&] { outcome = outcomeOf([&] { HttpClient().send(request, stop.get_token()); }); });
    // The stop has to hit a transfer that is under way. Without this wait it could come before the
    // request is sent, which is the case the next test covers.
    server.waitForRequests(1);
    const auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    caller.join();
    EXPECT_EQ(outcome, "url:-999");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Both refusals must happen before anything reaches the server; the empty request list at the end
// proves it for the two of them together.
TEST(HttpClient, AlreadyStoppedOrBadHeaderSendsNothing) {
    ScriptedServer server;
    server.script("GET", "/", ScriptedResponse(200, "{}"));
    HttpRequest request;
    request.url = server.baseURL() + "/";
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(outcomeOf([&] { HttpClient().send(request, stop.get_token()); }), "url:-999");

    // A line break in a value would end the header and let the rest pass as a new one. The values
    // cover CR LF, a lone LF and a lone CR.
    for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        request.headers = {{"Authorization", value}};
        const AppError error = testing::appErrorOf([&] { HttpClient().send(request); });
        EXPECT_EQ(error.domain(), "url");
        // The message must not repeat the value, since an Authorization header can carry a secret
        // that would then end up wherever the error is shown or logged.
        EXPECT_EQ(error.description().find(value), std::string::npos);
    }
    EXPECT_TRUE(server.requests().empty());
}

// The 3 MiB body exceeds the 1 MiB cap. Without a callback it would be collected in the response,
// so the cap applies and send fails; with onBody set the chunks go to the callback, the response
// body stays empty and the same cap no longer counts.
TEST(HttpClient, BufferedBodyIsCappedStreamedBodyIsNot) {
    ScriptedServer server;
    const std::string big(3 * 1024 * 1024, 'x');
    server.script("GET", "/gross", ScriptedResponse(200, big).withContentType("application/octet-stream"));
    HttpRequest request;
    request.url = server.baseURL() + "/gross";
    request.maxResponseBytes = 1024 * 1024;
    EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "url:-1103");

    std::size_t streamed = 0;
    long seenStatus = 0;
    // The status comes along with the chunk, so a callback can tell an error page from real
    // content while data is still arriving. Sizes are summed because the body may come in many
    // pieces.
    request.onBody = [&](long status, std::string_view chunk) {
        seenStatus = status;
        streamed += chunk.size();
    };
    const HttpResponse response = HttpClient().send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(streamed, big.size());
    EXPECT_EQ(seenStatus, 200);
}

// An error from the callback must leave send with its own domain and code, not as a transport
// error, so that a caller who fails to store the data sees the real cause.
TEST(HttpClient, ErrorThrownByTheBodyCallbackEndsTheTransfer) {
    ScriptedServer server;
    server.script("GET", "/", ScriptedResponse(200, std::string(100'000, 'x')));
    HttpRequest request;
    request.url = server.baseURL() + "/";
    request.onBody = [](long, std::string_view) { throw AppError("test", 7, "Platte voll"); };
    EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "test:7");
}

TEST(HttpClient, LoopbackBypassesProxyVariables) {
    ScriptedServer server;
    server.script("GET", "/", ScriptedResponse(200, "direkt"));
    // A proxy that would receive the request if curl used it: nothing listens there.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort());
    // The environment belongs to the whole process, so the variables are removed again before the
    // outcome is checked.
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("HTTP_PROXY", proxy.c_str(), 1);
    setenv("ALL_PROXY", proxy.c_str(), 1);
    HttpRequest request;
    request.url = server.baseURL() + "/";
    // outcomeOf turns an exception into text, so a failing send cannot skip the unsetenv calls
    // below and leave the proxy set for later tests.
    const std::string outcome = outcomeOf([&] { EXPECT_EQ(HttpClient().send(request).body, "direkt"); });
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    EXPECT_EQ(outcome, "ok");
}

// A self-signed certificate does not lead to a known root, so the TLS handshake must fail and the
// scripted body must not be returned.
TEST(HttpClient, UntrustedCertificateIsRefused) {
    ScriptedServer server(ScriptedServer::Scheme::httpsSelfSigned);
    server.script("GET", "/", ScriptedResponse(200, "geheim"));
    HttpRequest request;
    request.url = server.baseURL() + "/";
    EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "url:-1200");
}

// curl itself can speak file, ftp and gopher, so the client has to restrict the schemes. The last
// URL has an allowed scheme but an unclosed IPv6 bracket, and gets the same error.
TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "http://[::1"}) {
        SCOPED_TRACE(url);
        HttpRequest request;
        request.url = url;
        EXPECT_EQ(outcomeOf([&] { HttpClient().send(request); }), "url:-1000");
    }
}

TEST(HttpClient, AReplyThatIsNotHttpIsABadServerResponse) {
    struct Case {
        const char* name;
        testing::RawScript script;
    };
    // The flag true makes the server close after sending. When the connection stays open, the
    // client must recognise the wrong protocol from the bytes instead of reporting a timeout. The
    // binary text needs its length of 10 (5 escaped bytes and 5 letters), because its zero byte
    // would otherwise end it after 3.
    const std::vector<Case> cases{
        {"banner, kept open", testing::RawScript::banner("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")},
        {"banner, then closed", testing::RawScript::banner("220 mail.example ESMTP\r\n", true)},
        {"binary", testing::RawScript::banner(std::string("\x16\x03\x01\x00\x05hallo", 10), true)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        testing::RawServer server(row.script);
        HttpRequest request;
        request.url = server.baseURL() + "/api/tags";
        request.timeout = 5s;
        const AppError error = testing::appErrorOf([&] { HttpClient().send(request); });
        EXPECT_EQ(error.domain(), "url");
        EXPECT_EQ(error.code(), urlerror::kBadServerResponse);
        EXPECT_EQ(error.description(), "Der Server hat eine ungültige Antwort gesendet.");
    }
}

}  // namespace
}  // namespace fildor
