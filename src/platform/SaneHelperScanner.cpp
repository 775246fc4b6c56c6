#include "platform/SaneHelperScanner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/AppError.h"
#include "core/ChildProcess.h"
#include "platform/HelperProgram.h"

namespace fildor {
namespace {

constexpr const char* kDomain = "scanner";
// The largest page taken: A4 at 600 dpi in colour is about 105 MB.
constexpr std::size_t kMaxBytes = 256u << 20;
// Listing the devices reads no page; a helper that takes longer is stuck in a backend.
constexpr auto kDevicesDeadline = std::chrono::seconds(20);
// A stopped lookup has nothing to finish (the helper ends at SIGTERM): the program's end waits for
// it, so a helper stuck in a backend is killed soon.
constexpr auto kLookupStopGrace = std::chrono::milliseconds(300);
// A page takes a minute on a slow scanner; a helper still silent long after is stuck in a backend.
constexpr auto kScanDeadline = std::chrono::minutes(5);

AppError helperFailed() { return AppError(kDomain, -1, "Die Scanner-Unterstützung ließ sich nicht starten."); }

// One run of the helper: its output as it comes, its end, and its stop.
class HelperRun {
public:
    HelperRun(const std::filesystem::path& helper, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), helper.string());
        try {
            // A group of its own: what the helper or a backend starts ends with it.
            child_ = startChild(arguments, ChildErrors::discard, ChildGroup::own);
        } catch (const std::system_error&) {
            throw helperFailed();
        }
        ::close(child_.input);
        child_.input = -1;
    }
    ~HelperRun() {
        if (child_.output >= 0) ::close(child_.output);
        if (child_.pid > 0) {
            // Not reaped yet, so its process id still names its group: the helper and whatever it
            // or its backend started end here, nothing else.
            ::kill(-child_.pid, SIGKILL);
            ::waitpid(child_.pid, nullptr, 0);
        }
    }
    HelperRun(const HelperRun&) = delete;
    HelperRun& operator=(const HelperRun&) = delete;

    // Reads what is there within 100 ms into `into`; false once the helper's output is complete:
    // at its end, or as soon as the helper itself has ended. A process that the helper or its
    // backend started may hold the output open for much longer, but by then all the helper wrote
    // is in the pipe and is taken without waiting for more.
    bool readSome(std::string& into) {
        if (childHasEnded(child_.pid)) {
            takeWhatIsLeft(into);
            return false;
        }
        return readReady(into, 100) != Read::end;
    }

    void terminate() {
        if (child_.pid > 0) ::kill(-child_.pid, SIGTERM);
    }

    // Reaps the helper; its exit status, or -1 when it did not end normally. What it started and
    // left running is ended first, while the helper's unreaped process id still names the group.
    int finish() {
        siginfo_t ended{};
        while (::waitid(P_PID, static_cast<id_t>(child_.pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        ::kill(-child_.pid, SIGKILL);
        int status = 0;
        const pid_t pid = std::exchange(child_.pid, -1);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    enum class Read { data, nothing, end };

    Read readReady(std::string& into, int waitMilliseconds) {
        pollfd ready{child_.output, POLLIN, 0};
        const int polled = ::poll(&ready, 1, waitMilliseconds);
        if (polled < 0) return errno == EINTR ? Read::nothing : Read::end;
        if (polled == 0) return Read::nothing;
        char buffer[64 * 1024];
        const ssize_t got = ::read(child_.output, buffer, sizeof buffer);
        if (got < 0) return errno == EINTR || errno == EAGAIN ? Read::nothing : Read::end;
        if (got == 0) return Read::end;
        into.append(buffer, static_cast<std::size_t>(got));
        return Read::data;
    }

    // What the ended helper left in the pipe. At most one pipe's capacity: the helper's bytes come
    // first, and a process it left behind that goes on writing cannot keep this reading.
    void takeWhatIsLeft(std::string& into) {
        const int capacity = ::fcntl(child_.output, F_GETPIPE_SZ);
        const std::size_t limit = into.size() + static_cast<std::size_t>(capacity > 0 ? capacity : 1 << 16);
        while (into.size() < limit && readReady(into, 0) == Read::data) {
        }
    }

    ChildProcess child_;
};

// The failure the helper told in its first line, if it told one.
std::optional<AppError> toldFailure(const std::string& output) {
    if (output.rfind("cancelled", 0) == 0) return AppError::cancelled();
    if (output.rfind("error ", 0) != 0) return std::nullopt;
    const std::size_t tab = output.find('\t');
    const std::size_t end = output.find('\n');
    if (tab == std::string::npos || end == std::string::npos || tab > end) return std::nullopt;
    int code = -1;
    try {
        code = std::stoi(output.substr(6, tab - 6));
    } catch (...) {
    }
    return AppError(kDomain, code, output.substr(tab + 1, end - tab - 1));
}

}  // namespace

SaneHelperScanner::SaneHelperScanner(std::filesystem::path helper, std::chrono::milliseconds stopGrace)
    : helper_(helper.empty() ? besideProgram() : std::move(helper)), stopGrace_(stopGrace) {}

std::filesystem::path SaneHelperScanner::besideProgram() { return HelperProgram::locate("fildor-scan"); }

std::vector<ScannerDevice> SaneHelperScanner::devices(std::stop_token stop) {
    if (stop.stop_requested()) throw AppError::cancelled();
    HelperRun run(helper_, {"devices"});
    std::string output;
    std::optional<std::chrono::steady_clock::time_point> killAt;
    const auto deadline = std::chrono::steady_clock::now() + kDevicesDeadline;
    while (run.readSome(output)) {
        if (std::chrono::steady_clock::now() > deadline || output.size() > (1u << 20)) return {};
        if (stop.stop_requested() && !killAt) {
            run.terminate();
            killAt = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(stopGrace_, kLookupStopGrace);
        }
        // Still there after the grace: the destructor kills it.
        if (killAt && std::chrono::steady_clock::now() > *killAt) throw AppError::cancelled();
    }
    const int status = run.finish();
    if (stop.stop_requested()) throw AppError::cancelled();
    if (auto failure = toldFailure(output)) throw *failure;
    if (status != 0) throw helperFailed();
    std::vector<ScannerDevice> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("device ", 0) != 0) continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        found.push_back({line.substr(7, tab - 7), line.substr(tab + 1)});
    }
    return found;
}

QImage SaneHelperScanner::scanPage(const std::string& deviceName, std::stop_token stop) {
    if (stop.stop_requested()) throw AppError::cancelled();
    HelperRun run(helper_, {"scan", deviceName});
    std::string output;
    std::optional<std::chrono::steady_clock::time_point> killAt;
    const auto deadline = std::chrono::steady_clock::now() + kScanDeadline;
    while (run.readSome(output)) {
        if (!killAt && std::chrono::steady_clock::now() > deadline)
            throw AppError(kDomain, -1, "Der Scanner antwortet nicht mehr.");
        if (stop.stop_requested() && !killAt) {
            run.terminate();
            killAt = std::chrono::steady_clock::now() + stopGrace_;
        }
        // A backend that does not end after the stop: the destructor kills the helper.
        if (killAt && std::chrono::steady_clock::now() > *killAt) throw AppError::cancelled();
        if (output.size() > kMaxBytes + 64) throw AppError(kDomain, -1, "Der Scan ist zu groß.");
    }
    const int status = run.finish();
    if (stop.stop_requested()) throw AppError::cancelled();
    if (auto failure = toldFailure(output)) throw *failure;
    int width = 0, height = 0;
    const std::size_t header = output.find('\n');
    if (status != 0 || header == std::string::npos ||
        std::sscanf(output.c_str(), "page %d %d", &width, &height) != 2 || width <= 0 || height <= 0 ||
        output.size() - header - 1 != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        throw AppError(kDomain, -1, "Der Scanner hat die Seite nicht vollständig geliefert.");
    }
    QImage page(width, height, QImage::Format_RGB888);
    const char* rows = output.data() + header + 1;
    for (int y = 0; y < height; ++y)
        std::memcpy(page.scanLine(y), rows + static_cast<std::size_t>(y) * width * 3, static_cast<std::size_t>(width) * 3);
    return page;
}

}  // namespace fildor
