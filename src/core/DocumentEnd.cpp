#include "core/DocumentEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/UnicodeText.h"

namespace fildor {
namespace {

// A read that failed half-way: nothing can be told from what was read.
struct ReadFailed {};

constexpr std::size_t kPdfWindow = 1024;
constexpr std::size_t kChunk = 64 * 1024;
// Padding after a PDF's end beyond this is taken for content.
constexpr std::uint64_t kMostPadding = 4 * 1024 * 1024;
// An ISO media file holds a handful of top-level boxes; thousands are no document.
constexpr int kMostTopLevelBoxes = 4096;

class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path)
        : descriptor_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat info {};
        if (descriptor_ >= 0 && ::fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<std::uint64_t>(info.st_size);
            regular_ = true;
        }
    }
    ~OpenFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool regular() const { return regular_; }
    // The size when it was opened: a writer's later bytes are not looked at.
    std::uint64_t size() const { return size_; }

    // Up to `count` bytes from `offset`; fewer only at the end.
    std::string at(std::uint64_t offset, std::size_t count) const {
        std::string bytes;
        if (offset >= size_) return bytes;
        if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
        bytes.resize(count);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor_, bytes.data() + done, count - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw ReadFailed{};
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    int descriptor_;
    std::uint64_t size_ = 0;
    bool regular_ = false;
};

// Reads forwards through a file a chunk at a time.
class Cursor {
public:
    explicit Cursor(const OpenFile& file) : file_(file) {}

    // The byte at `offset`, or -1 past the end.
    int byteAt(std::uint64_t offset) {
        if (!holds(offset)) load(offset);
        if (!holds(offset)) return -1;
        return static_cast<unsigned char>(chunk_[static_cast<std::size_t>(offset - start_)]);
    }

    // The offset of the next 0xFF at or after `offset`; nothing before the end.
    std::optional<std::uint64_t> nextFF(std::uint64_t offset) {
        for (;;) {
            if (!holds(offset)) load(offset);
            if (!holds(offset)) return std::nullopt;
            const std::size_t from = static_cast<std::size_t>(offset - start_);
            const void* found = std::memchr(chunk_.data() + from, 0xFF, chunk_.size() - from);
            if (found) return start_ + static_cast<std::uint64_t>(static_cast<const char*>(found) - chunk_.data());
            offset = start_ + chunk_.size();
        }
    }

private:
    bool holds(std::uint64_t offset) const { return offset >= start_ && offset - start_ < chunk_.size(); }
    void load(std::uint64_t offset) {
        chunk_ = file_.at(offset, kChunk);
        start_ = offset;
    }

    const OpenFile& file_;
    std::uint64_t start_ = 0;
    std::string chunk_;
};

std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

// Zero bytes and white space a writer pads a PDF with after its end.
bool padding(char byte) {
    return byte == '\0' || byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n' || byte == '\f';
}

// The offset just past the last byte that is no padding; where the padding runs longer than
// kMostPadding, the file's size (the padding then counts as content).
std::uint64_t endBeforePadding(const OpenFile& file) {
    std::uint64_t end = file.size();
    while (end > 0 && file.size() - end < kMostPadding) {
        const std::uint64_t from = end > kChunk ? end - kChunk : 0;
        const std::string chunk = file.at(from, static_cast<std::size_t>(end - from));
        std::size_t kept = chunk.size();
        while (kept > 0 && padding(chunk[kept - 1])) --kept;
        if (kept > 0) return from + kept;
        end = from;
    }
    return end == 0 ? 0 : file.size();
}

// The whole length a linearized PDF states in its first dictionary ("/Linearized 1 /L 11257 …").
std::optional<std::uint64_t> linearizedLength(std::string_view head) {
    const std::size_t marker = head.find("/Linearized");
    if (marker == std::string_view::npos) return std::nullopt;
    const std::size_t close = head.find(">>", marker);
    const std::string_view dictionary =
        head.substr(marker, close == std::string_view::npos ? std::string_view::npos : close - marker);
    for (std::size_t at = dictionary.find("/L"); at != std::string_view::npos; at = dictionary.find("/L", at + 2)) {
        std::size_t digit = at + 2;
        if (digit >= dictionary.size() || !std::isspace(static_cast<unsigned char>(dictionary[digit]))) continue;
        while (digit < dictionary.size() && std::isspace(static_cast<unsigned char>(dictionary[digit]))) ++digit;
        std::uint64_t length = 0;
        const char* first = dictionary.data() + digit;
        const char* last = dictionary.data() + dictionary.size();
        const auto [stop, error] = std::from_chars(first, last, length);
        if (error == std::errc() && stop != first) return length;
    }
    return std::nullopt;
}

// A PDF ends with "%%EOF" (padding after it aside); a linearized one is also as long as it says.
DocumentEnd pdfEnd(const OpenFile& file, std::string_view head) {
    if (const auto length = linearizedLength(head); length && file.size() < *length) return DocumentEnd::cutShort;
    const std::uint64_t end = endBeforePadding(file);
    const std::uint64_t from = end > kPdfWindow ? end - kPdfWindow : 0;
    return file.at(from, static_cast<std::size_t>(end - from)).find("%%EOF") != std::string::npos
               ? DocumentEnd::whole
               : DocumentEnd::cutShort;
}

// Walks the marker segments from the start of image to its end; the entropy-coded data after a
// start of scan runs up to the next marker that is neither a stuffed 0xFF nor a restart marker.
DocumentEnd jpegEnd(const OpenFile& file) {
    Cursor cursor(file);
    std::uint64_t at = 2;
    for (;;) {
        int byte = cursor.byteAt(at);
        if (byte < 0) return DocumentEnd::cutShort;
        if (byte != 0xFF) return DocumentEnd::unknownFormat;
        while ((byte = cursor.byteAt(at + 1)) == 0xFF) ++at;
        if (byte < 0) return DocumentEnd::cutShort;
        const int marker = byte;
        at += 2;
        if (marker == 0xD9) return DocumentEnd::whole;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0x00 || marker == 0xD8) return DocumentEnd::unknownFormat;
        const int high = cursor.byteAt(at);
        const int low = cursor.byteAt(at + 1);
        if (high < 0 || low < 0) return DocumentEnd::cutShort;
        const std::uint64_t length = static_cast<std::uint64_t>((high << 8) | low);
        if (length < 2) return DocumentEnd::unknownFormat;
        if (length > file.size() - at) return DocumentEnd::cutShort;
        at += length;
        if (marker != 0xDA) continue;
        for (;;) {
            const std::optional<std::uint64_t> mark = cursor.nextFF(at);
            if (!mark) return DocumentEnd::cutShort;
            const int next = cursor.byteAt(*mark + 1);
            if (next < 0) return DocumentEnd::cutShort;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at = *mark + 2;
            } else if (next == 0xFF) {
                at = *mark + 1;
            } else {
                at = *mark;
                break;
            }
        }
    }
}

DocumentEnd pngEnd(const OpenFile& file) {
    std::uint64_t at = 8;
    for (;;) {
        const std::string header = file.at(at, 8);
        if (header.size() < 8) return DocumentEnd::cutShort;
        const std::uint64_t length = bigEndian(std::string_view(header).substr(0, 4));
        if (length > 0x7FFFFFFFu) return DocumentEnd::unknownFormat;
        // Length, type, data and checksum.
        const std::uint64_t chunk = 12 + length;
        if (chunk > file.size() - at) return DocumentEnd::cutShort;
        if (header.compare(4, 4, "IEND") == 0) return DocumentEnd::whole;
        at += chunk;
    }
}

// Brands of still pictures (HEIF, HEIC, AVIF): their items are described in a "meta" box.
bool pictureBrand(std::string_view brand) {
    for (const std::string_view known : {"mif1", "mif2", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx",
                                         "avif", "avis"})
        if (brand == known) return true;
    return false;
}

// The top-level boxes add up to the file's size, and the media data is there with what the brand
// needs beside it: a file cut after its "ftyp" or "meta" box is no picture yet. A box of size 0
// runs to the end of the file, so only the media data may end so.
DocumentEnd isoMediaEnd(const OpenFile& file) {
    const std::uint64_t size = file.size();
    bool picture = false;
    bool meta = false;
    bool media = false;
    std::uint64_t at = 0;
    for (int boxes = 0; at < size; ++boxes) {
        if (boxes == kMostTopLevelBoxes) return DocumentEnd::unknownFormat;
        const std::string header = file.at(at, 16);
        if (header.size() < 8) return DocumentEnd::cutShort;
        const std::string_view type = std::string_view(header).substr(4, 4);
        std::uint64_t box = bigEndian(std::string_view(header).substr(0, 4));
        if (box == 0) {
            if (type != "mdat") return DocumentEnd::cutShort;
            media = true;
            break;
        }
        if (box == 1) {
            if (header.size() < 16) return DocumentEnd::cutShort;
            box = bigEndian(std::string_view(header).substr(8, 8));
            if (box < 16) return DocumentEnd::unknownFormat;
        } else if (box < 8) {
            return DocumentEnd::unknownFormat;
        }
        if (box > size - at) return DocumentEnd::cutShort;
        if (type == "ftyp") {
            // Major brand, minor version, then the compatible brands.
            const std::string brands = file.at(at + 8, static_cast<std::size_t>(std::min<std::uint64_t>(box - 8, 256)));
            for (std::size_t brand = 0; brand + 4 <= brands.size(); brand += 4)
                if (brand != 4 && pictureBrand(std::string_view(brands).substr(brand, 4))) picture = true;
        }
        if (type == "meta") meta = true;
        if (type == "mdat") media = true;
        at += box;
    }
    return media && (meta || !picture) ? DocumentEnd::whole : DocumentEnd::cutShort;
}

// The first bytes of a document too short to tell its format by: the start of a signature, or, in
// a file named like a picture of the ISO media formats, less than its first box header.
bool startOfSignature(std::string_view head, const std::filesystem::path& path) {
    if (head.empty()) return false;
    for (const std::string_view signature : {std::string_view("%PDF-"), std::string_view("\xFF\xD8\xFF"),
                                             std::string_view("\x89PNG\r\n\x1A\n", 8)})
        if (head.size() < signature.size() && signature.starts_with(head)) return true;
    const std::string extension = text::lowerUtf8(path.extension().string());
    const bool isoName = extension == ".heic" || extension == ".heif" || extension == ".avif";
    return isoName && head.size() < 8;
}

}  // namespace

DocumentEnd documentEndOf(const std::filesystem::path& path) {
    try {
        const OpenFile file(path);
        if (!file.regular()) return DocumentEnd::unknownFormat;
        const std::string head = file.at(0, kPdfWindow);
        // Readers accept a PDF header anywhere in the first 1 024 bytes.
        if (head.find("%PDF-") != std::string::npos) return pdfEnd(file, head);
        if (head.starts_with("\xFF\xD8\xFF")) return jpegEnd(file);
        if (head.starts_with("\x89PNG\r\n\x1A\n")) return pngEnd(file);
        if (head.size() >= 8 && head.compare(4, 4, "ftyp") == 0) return isoMediaEnd(file);
        if (startOfSignature(head, path)) return DocumentEnd::cutShort;
        return DocumentEnd::unknownFormat;
    } catch (const ReadFailed&) {
        return DocumentEnd::unknownFormat;
    }
}

}  // namespace fildor
