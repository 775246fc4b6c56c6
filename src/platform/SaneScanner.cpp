/*
 * Lists scanners and scans single pages through SANE, delivering each page as an 8-bit RGB image.
 * Listing and scanning both hold the same mutex for their whole run and start SANE on first use;
 * the destructor shuts it down. A scan opens the device, asks for colour and about 300 dpi, then
 * reads frame after frame into one page until the device marks the last. A stop request cancels
 * the device from the requesting thread and surfaces as a cancelled error.
 */
#include "platform/SaneScanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/AppError.h"

namespace fildor {

namespace {

constexpr const char* kDomain = "scanner";
constexpr int kResolution = 300;
constexpr std::size_t kMaxBytes = std::size_t{768} << 20;  // far above an A3 page at 300 dpi

}  // namespace

// Statuses without a text of their own keep the general one; the status still travels as the
// error's code.
AppError SaneScanner::failure(int status) {
    const char* text = "Der Scanner meldet einen Fehler.";
    switch (status) {
        case SANE_STATUS_DEVICE_BUSY: text = "Der Scanner ist gerade belegt."; break;
        case SANE_STATUS_NO_DOCS: text = "Im Scanner liegt kein Blatt."; break;
        case SANE_STATUS_JAMMED: text = "Im Scanner klemmt das Papier."; break;
        case SANE_STATUS_COVER_OPEN: text = "Der Deckel des Scanners ist offen."; break;
        case SANE_STATUS_ACCESS_DENIED: text = "Kein Zugriff auf den Scanner."; break;
        case SANE_STATUS_NO_MEM: text = "Für den Scan fehlt der Speicher."; break;
        case SANE_STATUS_IO_ERROR: text = "Die Verbindung zum Scanner ist gestört."; break;
        default: break;
    }
    return AppError(kDomain, status, text);
}

namespace {

// Closes the device on every way out.
struct Device {
    SANE_Handle handle = nullptr;
    ~Device() {
        if (!handle) return;
        // SANE expects a cancel after a completed scan as well as an abandoned one, so this runs
        // on success too, before the close.
        sane_cancel(handle);
        sane_close(handle);
    }
};

// Finds an option by name and sets it to what `fill` writes. When the option is absent, inactive
// or not settable, or `fill` returns false, the device keeps its current value and the scan goes
// on.
void setOption(SANE_Handle handle, const char* name, const std::function<bool(const SANE_Option_Descriptor&, void*)>& fill) {
    SANE_Int count = 0;
    if (sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return;
    // Option 0 holds the number of options, itself included, so the named ones run from 1 to count
    // - 1.
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, i);
        if (!option || !option->name || std::strcmp(option->name, name) != 0) continue;
        if (!SANE_OPTION_IS_ACTIVE(option->cap) || !SANE_OPTION_IS_SETTABLE(option->cap)) return;
        // The option's size is in bytes. The buffer is zeroed and holds at least one word, so
        // `fill` can store a number in it directly.
        std::vector<char> value(static_cast<std::size_t>(std::max<SANE_Int>(option->size, sizeof(SANE_Word))));
        if (!fill(*option, value.data())) return;
        // A device that refuses a setting scans with its own: the page still comes.
        sane_control_option(handle, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        return;
    }
}

// Without a colour mode in the device's list the mode stays as it is; scanPage also takes grey
// frames.
void chooseColour(SANE_Handle handle) {
    setOption(handle, SANE_NAME_SCAN_MODE, [](const SANE_Option_Descriptor& option, void* value) {
        if (option.type != SANE_TYPE_STRING || option.constraint_type != SANE_CONSTRAINT_STRING_LIST) return false;
        for (const SANE_String_Const* mode = option.constraint.string_list; *mode; ++mode) {
            if (std::strcmp(*mode, SANE_VALUE_SCAN_MODE_COLOR) == 0) {
                std::strncpy(static_cast<char*>(value), *mode, static_cast<std::size_t>(option.size) - 1);
                return true;
            }
        }
        return false;
    });
}

// The allowed resolution nearest to 300 dpi.
void chooseResolution(SANE_Handle handle) {
    setOption(handle, SANE_NAME_SCAN_RESOLUTION, [](const SANE_Option_Descriptor& option, void* value) {
        const bool fixed = option.type == SANE_TYPE_FIXED;
        if (!fixed && option.type != SANE_TYPE_INT) return false;
        auto toDpi = [fixed](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
        // Fixed-point words carry 16 fractional bits, so 300 dpi becomes 300 * 65536 = 19660800.
        // Range limits and list entries use the option's own unit, hence best does too.
        SANE_Word best = fixed ? SANE_FIX(kResolution) : kResolution;
        if (option.constraint_type == SANE_CONSTRAINT_RANGE) {
            const SANE_Range* range = option.constraint.range;
            best = std::clamp(best, range->min, range->max);
            // Steps count from the minimum, and the integer division rounds down: with minimum 75
            // and step 100, 300 becomes 75 + 225 / 100 * 100 = 275.
            if (range->quant > 0) best = range->min + (best - range->min) / range->quant * range->quant;
        } else if (option.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            const SANE_Word* list = option.constraint.word_list;
            double distance = std::numeric_limits<double>::max();
            // Element 0 of a word list is the number of entries that follow. On a tie the earlier
            // entry stays: of 200 and 400, the one listed first.
            for (SANE_Word i = 1; i <= list[0]; ++i) {
                const double d = std::abs(toDpi(list[i]) - kResolution);
                if (d < distance) distance = d, best = list[i];
            }
        }
        *static_cast<SANE_Word*>(value) = best;
        return true;
    });
}

// One frame's samples as 8-bit values (16-bit samples come in the host's byte order).
std::uint8_t sample(const std::uint8_t* line, int depth, int index) {
    // The index counts samples, not bytes, so it is doubled here. Keeping the high byte turns
    // 0xABCD into 0xAB.
    if (depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * index, 2);
        return static_cast<std::uint8_t>(v >> 8);
    }
    // Eight pixels share a byte, leftmost in the highest bit: index 10 is byte 1, mask 0x20.
    if (depth == 1) return (line[index / 8] & (0x80 >> (index % 8))) ? 0 : 255;  // 1 is black
    return line[index];
}

}  // namespace

SaneScanner::~SaneScanner() {
    if (initialised_) sane_exit();
}

void SaneScanner::initialise() {
    // Both callers hold the mutex here. A failed start leaves the flag unset, so the next call
    // tries again and the destructor does not call sane_exit.
    if (initialised_) return;
    SANE_Int version = 0;
    const SANE_Status status = sane_init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) throw AppError(kDomain, status, "Die Scanner-Unterstützung ließ sich nicht starten.");
    initialised_ = true;
}

std::vector<ScannerDevice> SaneScanner::devices(std::stop_token stop) {
    if (stop.stop_requested()) throw AppError::cancelled();
    std::lock_guard lock(mutex_);
    initialise();
    const SANE_Device** list = nullptr;
    // SANE_TRUE asks for locally attached devices only. A failed query yields an empty list, not
    // an error.
    if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return {};
    std::vector<ScannerDevice> found;
    for (const SANE_Device** device = list; *device; ++device) {
        const SANE_Device& d = **device;
        // A missing vendor leaves a leading space, removed below; when both parts are missing only
        // the space remains and the device name stands in.
        std::string label = std::string(d.vendor ? d.vendor : "") + " " + (d.model ? d.model : "");
        if (label == " ") label = d.name;
        if (label.front() == ' ') label.erase(0, 1);
        found.push_back({d.name, label});
    }
    return found;
}

QImage SaneScanner::scanPage(const std::string& deviceName, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    initialise();
    // Checked after taking the lock, since waiting for another scan may have taken long enough for
    // a stop to arrive.
    if (stop.stop_requested()) throw AppError::cancelled();
    // Must be declared before the stop callback: locals are destroyed in reverse order, and the
    // callback's destructor waits for a cancel running on another thread, so the handle is not
    // closed under it.
    Device device;
    if (const SANE_Status status = sane_open(deviceName.c_str(), &device.handle); status != SANE_STATUS_GOOD) {
        device.handle = nullptr;
        throw AppError(kDomain, status, "Der Scanner ließ sich nicht öffnen.");
    }
    chooseColour(device.handle);
    chooseResolution(device.handle);

    // sane_cancel may be called from any thread while a read waits; the read then ends.
    std::stop_callback cancelOnStop(stop, [handle = device.handle] { sane_cancel(handle); });
    QImage page;
    bool lastFrame = false;
    // Each frame needs its own sane_start. Grey and RGB pages come as one frame, while a
    // three-pass scanner sends red, green and blue separately.
    while (!lastFrame) {
        SANE_Status status = sane_start(device.handle);
        if (stop.stop_requested() || status == SANE_STATUS_CANCELLED) throw AppError::cancelled();
        if (status != SANE_STATUS_GOOD) throw failure(status);
        SANE_Parameters params{};
        if ((status = sane_get_parameters(device.handle, &params)) != SANE_STATUS_GOOD) throw failure(status);
        lastFrame = params.last_frame;
        std::vector<std::uint8_t> data;
        // SANE reports -1 lines when the length is not known in advance; the data then simply
        // grows as it arrives.
        if (params.lines > 0) data.reserve(static_cast<std::size_t>(params.lines) * params.bytes_per_line);
        std::uint8_t buffer[64 * 1024];
        for (;;) {
            SANE_Int length = 0;
            status = sane_read(device.handle, buffer, sizeof buffer, &length);
            // A cancelled device may also just end its data early.
            if (status == SANE_STATUS_EOF && !stop.stop_requested()) break;
            if (stop.stop_requested() || status == SANE_STATUS_CANCELLED) throw AppError::cancelled();
            if (status != SANE_STATUS_GOOD) throw failure(status);
            data.insert(data.end(), buffer, buffer + length);
            if (data.size() > kMaxBytes) throw AppError(kDomain, SANE_STATUS_NO_MEM, "Der Scan ist zu groß.");
        }
        const int width = params.pixels_per_line;
        const int bytesPerLine = params.bytes_per_line;
        if (width <= 0 || bytesPerLine <= 0) throw failure(SANE_STATUS_INVAL);
        // The height comes from the bytes received, not the announced line count, and an
        // incomplete last line is dropped: 25600 bytes at 2550 per line give 10 lines.
        const int lines = static_cast<int>(data.size() / static_cast<std::size_t>(bytesPerLine));
        if (lines <= 0) throw failure(SANE_STATUS_INVAL);
        // The first frame fixes the page size. Later frames are clipped to it, and whatever they
        // do not cover stays at zero from the black fill.
        if (page.isNull()) {
            page = QImage(width, lines, QImage::Format_RGB888);
            page.fill(Qt::black);
        }
        const int rows = std::min(lines, page.height());
        const int columns = std::min(width, page.width());
        for (int y = 0; y < rows; ++y) {
            // Rows are spaced by bytes_per_line, which may include padding beyond the pixels.
            const std::uint8_t* line = data.data() + static_cast<std::size_t>(y) * bytesPerLine;
            std::uint8_t* out = page.scanLine(y);
            for (int x = 0; x < columns; ++x) {
                switch (params.format) {
                    case SANE_FRAME_RGB:
                        for (int c = 0; c < 3; ++c) out[3 * x + c] = sample(line, params.depth, 3 * x + c);
                        break;
                    case SANE_FRAME_GRAY:
                        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = sample(line, params.depth, x);
                        break;
                    // A single-colour frame writes only its own channel, so the values from
                    // earlier frames stay in place.
                    case SANE_FRAME_RED: out[3 * x] = sample(line, params.depth, x); break;
                    case SANE_FRAME_GREEN: out[3 * x + 1] = sample(line, params.depth, x); break;
                    case SANE_FRAME_BLUE: out[3 * x + 2] = sample(line, params.depth, x); break;
                    default:
                        throw AppError(kDomain, SANE_STATUS_UNSUPPORTED,
                                       "Der Scanner liefert ein unbekanntes Bildformat.");
                }
            }
        }
    }
    return page;
}

}  // namespace fildor
