// `fildor_plain_fuse BENEATH MOUNTPOINT [STOP-FILE]`: shows the folder BENEATH at MOUNTPOINT through
// libfuse's high-level interface with its defaults, as many small FUSE file systems run: no
// `use_ino`, so a listing gives every entry the inode number 4294967295 while stat gives the node
// id, and no time of birth. Returns once mounted (the file system runs on in the background);
// `fusermount3 -u MOUNTPOINT` ends it.
//
// With STOP-FILE (a path outside the mount), it acts as a share whose server is gone while that
// file exists: every getattr (and so every lookup of a name) but the mount's own waits until the
// file is removed, or for ever. The first call caught so writes STOP-FILE.caught, the sign a test
// waits for.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string beneath;
std::string stopFile;

// While the stop file exists, the calls wait: checked every few milliseconds, as a server that is
// gone answers nothing until it is back.
void waitWhileStopped(const char* path) {
    if (stopFile.empty() || std::string_view(path) == "/") return;
    bool told = false;
    while (::access(stopFile.c_str(), F_OK) == 0) {
        if (!told) {
            told = true;
            const int sign = ::open((stopFile + ".caught").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (sign >= 0) ::close(sign);
        }
        ::usleep(5000);
    }
}

std::string real(const char* path) { return beneath + path; }

int result(int value) { return value < 0 ? -errno : 0; }

void* doStart(fuse_conn_info*, fuse_config* config) {
    // The defaults this mount exists to show: node ids, no inode numbers passed on.
    config->use_ino = 0;
    config->entry_timeout = 1;
    config->attr_timeout = 1;
    return nullptr;
}

int doGetattr(const char* path, struct stat* info, fuse_file_info* file) {
    waitWhileStopped(path);
    if (file) return result(::fstat(static_cast<int>(file->fh), info));
    return result(::lstat(real(path).c_str(), info));
}

int doReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* folder = ::opendir(real(path).c_str());
    if (!folder) return -errno;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat info {};
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0))) break;
    }
    ::closedir(folder);
    return 0;
}

int doOpen(const char* path, fuse_file_info* file) {
    const int descriptor = ::open(real(path).c_str(), file->flags);
    if (descriptor < 0) return -errno;
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
}

int doCreate(const char* path, mode_t mode, fuse_file_info* file) {
    const int descriptor = ::open(real(path).c_str(), file->flags, mode);
    if (descriptor < 0) return -errno;
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
}

int doRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t done = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int doWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t done = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int doRelease(const char*, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    return 0;
}

int doFsync(const char*, int, fuse_file_info* file) { return result(::fsync(static_cast<int>(file->fh))); }

int doTruncate(const char* path, off_t size, fuse_file_info* file) {
    if (file) return result(::ftruncate(static_cast<int>(file->fh), size));
    return result(::truncate(real(path).c_str(), size));
}

int doUnlink(const char* path) { return result(::unlink(real(path).c_str())); }
int doMkdir(const char* path, mode_t mode) { return result(::mkdir(real(path).c_str(), mode)); }
int doRmdir(const char* path) { return result(::rmdir(real(path).c_str())); }
int doChmod(const char* path, mode_t mode, fuse_file_info*) { return result(::chmod(real(path).c_str(), mode)); }

int doChown(const char* path, uid_t owner, gid_t group, fuse_file_info*) {
    return result(::lchown(real(path).c_str(), owner, group));
}

int doRename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return result(::rename(real(from).c_str(), real(to).c_str()));
}

int doUtimens(const char* path, const timespec times[2], fuse_file_info*) {
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int doStatfs(const char* path, struct statvfs* info) { return result(::statvfs(real(path).c_str(), info)); }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s BENEATH MOUNTPOINT [STOP-FILE]\n", argv[0]);
        return 2;
    }
    if (argc == 4) stopFile = argv[3];
    char* resolved = ::realpath(argv[1], nullptr);
    if (!resolved) {
        std::perror(argv[1]);
        return 1;
    }
    beneath = resolved;
    std::free(resolved);

    fuse_operations operations{};
    operations.init = doStart;
    operations.getattr = doGetattr;
    operations.readdir = doReaddir;
    operations.open = doOpen;
    operations.create = doCreate;
    operations.read = doRead;
    operations.write = doWrite;
    operations.release = doRelease;
    operations.fsync = doFsync;
    operations.truncate = doTruncate;
    operations.unlink = doUnlink;
    operations.mkdir = doMkdir;
    operations.rmdir = doRmdir;
    operations.chmod = doChmod;
    operations.chown = doChown;
    operations.rename = doRename;
    operations.utimens = doUtimens;
    operations.statfs = doStatfs;

    // Mounted by root (as in CI), other accounts may use it too: the tests write as another account.
    std::vector<char*> arguments{argv[0], argv[2], const_cast<char*>("-o"),
                                 const_cast<char*>(::getuid() == 0 ? "default_permissions,allow_other,fsname=fildor-plain"
                                                                   : "default_permissions,fsname=fildor-plain")};
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
