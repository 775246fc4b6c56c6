// fildor-scan: lists the local scanners or scans one page through SANE, for SaneHelperScanner.
//
//   fildor-scan devices       one line per device: "device <name>\t<label>"
//   fildor-scan scan DEVICE   "page <width> <height>\n" and the page's RGB bytes, row by row
//
// A failure is one line "error <code>\t<German text>" and exit status 1; SIGTERM stops a scan
// under way ("cancelled") and ends a lookup at once (status 1, nothing printed). The helper ends with _exit, without SANE's own clean-up, which may wait
// for a lock that a cancelled reader thread never released.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>

#include "core/AppError.h"
#include "core/QuietCrashes.h"
#include "platform/SaneScanner.h"

namespace {

bool writeAll(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool writeLine(const std::string& line) { return writeAll(line.data(), line.size()); }

// Keeps tabs and line breaks out of a field of one line.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

[[noreturn]] void end(int status) { ::_exit(status); }

[[noreturn]] void fail(const fildor::AppError& error) {
    writeLine(error.isCancelled() ? "cancelled\n"
                                  : "error " + std::to_string(error.code()) + "\t" + oneLine(error.description()) + "\n");
    end(1);
}

}  // namespace

int main(int argc, char** argv) {
    fildor::quietCrashes();
    ::signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "devices" && argc == 2) || (command == "scan" && argc == 3))) {
        std::fputs("usage: fildor-scan devices | fildor-scan scan DEVICE\n", stderr);
        return 2;
    }

    // SIGTERM asks a scan to stop: a thread of its own waits for it, since stopping runs the
    // backend's cancel, which a signal handler must not call. A lookup holds no device open and
    // SANE cannot stop it from outside: it just ends.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    std::stop_source stop;
    const bool lookup = command == "devices";
    std::thread([&stop, terminate, lookup] {
        int signal = 0;
        if (sigwait(&terminate, &signal) != 0) return;
        if (lookup) ::_exit(1);
        stop.request_stop();
    }).detach();

    // Never destroyed: its destructor would run SANE's clean-up.
    auto* scanner = new fildor::SaneScanner;
    try {
        if (command == "devices") {
            for (const fildor::ScannerDevice& device : scanner->devices({}))
                if (!writeLine("device " + oneLine(device.name) + "\t" + oneLine(device.label) + "\n")) end(1);
            end(0);
        }
        const QImage page = scanner->scanPage(argv[2], stop.get_token()).convertToFormat(QImage::Format_RGB888);
        if (!writeLine("page " + std::to_string(page.width()) + " " + std::to_string(page.height()) + "\n")) end(1);
        for (int y = 0; y < page.height(); ++y)
            if (!writeAll(page.constScanLine(y), static_cast<std::size_t>(page.width()) * 3)) end(1);
        end(0);
    } catch (const fildor::AppError& error) {
        fail(error);
    } catch (const std::exception&) {
        writeLine("error -1\tDer Scanner hat unerwartet geantwortet.\n");
        end(1);
    }
}
