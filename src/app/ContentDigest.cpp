#include "app/ContentDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace fildor {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr int kAttempts = 3;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<ContentDigest::Read> ContentDigest::of(const std::filesystem::path& path, std::stop_token stop) {
    // Non-blocking: a writer holding a lease would otherwise keep the open waiting, and a pipe put
    // in the file's place would never answer.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat kind {};
    if (::fstat(file.fd, &kind) != 0 || !S_ISREG(kind.st_mode)) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context) return std::nullopt;
    std::vector<unsigned char> chunk(kChunk);

    // A file touched twice in a row (a sync client sets the time again) is read again; one that
    // keeps changing is being written and has no one digest.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::optional<FileIdentity> before = FileIdentity::ofOpen(file.fd);
        if (!before || ::lseek(file.fd, 0, SEEK_SET) != 0) return std::nullopt;
        if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
        for (;;) {
            if (stop.stop_requested()) return std::nullopt;
            const ssize_t got = ::read(file.fd, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1)
                return std::nullopt;
        }
        Read read{*before, {}};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context.get(), read.digest.bytes.data(), &length) != 1 ||
            length != read.digest.bytes.size())
            return std::nullopt;
        const std::optional<FileIdentity> after = FileIdentity::ofOpen(file.fd);
        if (!after) return std::nullopt;
        if (before->sameContent(*after)) return read;
    }
    return std::nullopt;
}

}  // namespace fildor
