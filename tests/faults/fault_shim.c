/* Makes one chosen call of the converter fail, for the fault tests. Preloaded
 * into the converter with HUEFRAME_FAULT set to one of:
 *   write:TEXT        write() to a file whose name holds TEXT fails (ENOSPC)
 *   sync:TEXT         sync_file_range() or fsync() of such a file fails (EIO)
 *   rename:TEXT       rename(), renameat() or linkat() onto a name holding
 *                     TEXT fails (EIO): the file does not get that name
 *   calloc:BYTES[:N]  calloc() of BYTES or more fails (ENOMEM), after N such
 *                     calls have gone through (0 when left out)
 *   mmap:BYTES[:N]    the same for an anonymous mmap() of BYTES or more
 *   allocation:N      the N-th allocation of any kind fails (ENOMEM), counted
 *                     from 1 over the process's whole life: malloc, calloc,
 *                     realloc, reallocarray, the aligned ones (memalign,
 *                     posix_memalign, aligned_alloc, valloc, pvalloc) and
 *                     anonymous mmap; operator new and the C libraries come
 *                     through these. Only that one call fails.
 *   count:PATH        every allocation goes through, and their number is
 *                     written to the file PATH as the process ends
 *   pread:TEXT[:N]    pread() from a file whose name holds TEXT fails (EIO),
 *                     after N such calls have gone through, on any thread
 *   rewrite:TEXT[:N]  right after the (N+1)-th pread() from a file whose name
 *                     holds TEXT, that file's first byte is changed in place,
 *                     as another program rewrites the file while it is read
 *   thread:N          pthread_create() fails (EAGAIN) after N calls have gone
 *                     through; the first refusal says so on standard error,
 *                     so that a run that succeeds still shows it met the fault
 *   dlopen:TEXT       dlopen() of a file whose name holds TEXT fails (one
 *                     opened through /proc/self/fd/N by the name it links to)
 *   replace:TEXT:PATH right after the first open() of a file whose name holds
 *                     TEXT, the file PATH is renamed over that name, as a
 *                     calling program replaces its input while a run reads it
 *   hold:TEXT         the first rename() or renameat() onto a name holding TEXT
 *                     waits first: it opens the FIFO $HUEFRAME_HOLD.ready for
 *                     writing and writes a byte (the run is held), then reads
 *                     the FIFO $HUEFRAME_HOLD.go to its end (the run goes on)
 *   hold-link:TEXT    the same for the first linkat() onto such a name
 *   hold-open:TEXT    the same for the first open() of a file whose name
 *                     holds TEXT
 *   fsize:N:BYTES     when the process makes its Nth unnamed file, its
 *                     file-size limit (RLIMIT_FSIZE) becomes BYTES
 * A file made unnamed (O_TMPFILE) is called "unnamed-N" by the kinds that
 * match names, N counting such files from 1 in the order the process makes
 * them, until it is given a name. With HUEFRAME_NO_UNNAMED_FILES set, making
 * one fails (EOPNOTSUPP), as on a file system that has none.
 *   meminfo:KB        open() of /proc/meminfo gives a file that says KB
 *                     kilobytes of memory are available
 * Every other call, and every call without the variables, goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kNameBytes = 4096 };

/* The definition the shim stands in front of. Copied, not cast: ISO C has no
 * conversion from an object pointer to a function pointer. */
/* Initial-exec: reaching it must never allocate. */
static __thread int t_resolving __attribute__((tls_model("initial-exec")));

static void nextSymbol(const char* name, void* function, size_t size) {
    /* dlsym allocates: those allocations are the shim's, never failed. */
    ++t_resolving;
    void* address = dlsym(RTLD_NEXT, name);
    --t_resolving;
    memcpy(function, &address, size);
}

static const char* faultArgument(const char* kind) {
    const char* fault = getenv("HUEFRAME_FAULT");
    const size_t length = strlen(kind);
    if (!fault || strncmp(fault, kind, length) != 0 || fault[length] != ':') return NULL;
    return fault + length + 1;
}

static const char* fileNameOf(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* The unnamed files made so far, by device and inode, in the order made. */
enum { kUnnamedFiles = 64 };
static struct {
    dev_t device;
    ino_t inode;
} g_unnamed[kUnnamedFiles];
static unsigned g_unnamedCount;

static int isUnnamedFlags(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static unsigned long namedFault(const char* argument, char* text, size_t size);

/* The fsize fault: the limit set as the chosen unnamed file is made. */
static void limitFileSize(unsigned made) {
    const char* argument = faultArgument("fsize");
    if (!argument) return;
    char count[32];
    const unsigned long bytes = namedFault(argument, count, sizeof count);
    if (strtoul(count, NULL, 10) != made) return;
    const struct rlimit limit = {(rlim_t)bytes, (rlim_t)bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

static void recordUnnamed(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return;
    const unsigned at = __atomic_fetch_add(&g_unnamedCount, 1, __ATOMIC_RELAXED);
    limitFileSize(at + 1);
    if (at >= kUnnamedFiles) return;
    g_unnamed[at].device = info.st_dev;
    g_unnamed[at].inode = info.st_ino;
}

static int descriptorNameHolds(int fd, const char* text) {
    char link[64];
    char name[kNameBytes];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n <= 0) return 0;
    name[n] = '\0';
    /* An unnamed file shows as "<folder>/#<inode> (deleted)". */
    static const char kDeleted[] = " (deleted)";
    const size_t length = (size_t)n;
    struct stat info;
    if (fileNameOf(name)[0] == '#' && length > sizeof kDeleted &&
        strcmp(name + length - (sizeof kDeleted - 1), kDeleted) == 0 && fstat(fd, &info) == 0) {
        const unsigned count = __atomic_load_n(&g_unnamedCount, __ATOMIC_RELAXED);
        for (unsigned i = 0; i < count && i < kUnnamedFiles; ++i)
            if (g_unnamed[i].device == info.st_dev && g_unnamed[i].inode == info.st_ino)
                snprintf(name, sizeof name, "unnamed-%u", i + 1);
    }
    return strstr(fileNameOf(name), text) != NULL;
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*next)(int, const void*, size_t);
    const char* text = faultArgument("write");
    if (text && descriptorNameHolds(fd, text)) {
        errno = ENOSPC;
        return -1;
    }
    if (!next) nextSymbol("write", &next, sizeof next);
    return next(fd, data, size);
}

/* The argument TEXT[:N] of `kind`: TEXT into text, N returned (0 when left out). */
static unsigned long namedFault(const char* argument, char* text, size_t size) {
    const char* colon = strchr(argument, ':');
    size_t length = colon ? (size_t)(colon - argument) : strlen(argument);
    if (length >= size) length = size - 1;
    memcpy(text, argument, length);
    text[length] = '\0';
    return colon ? strtoul(colon + 1, NULL, 10) : 0;
}

/* Counted atomically: any thread of the process may read. */
static int readRefused(int fd) {
    static unsigned long passed;
    const char* argument = faultArgument("pread");
    if (!argument) return 0;
    char text[kNameBytes];
    const unsigned long skip = namedFault(argument, text, sizeof text);
    if (!descriptorNameHolds(fd, text)) return 0;
    if (__atomic_fetch_add(&passed, 1, __ATOMIC_RELAXED) < skip) return 0;
    errno = EIO;
    return 1;
}

static int openFile(const char* path, int flags);

/* The rewrite fault, after a read of fd went through. */
static void rewriteAfterRead(int fd) {
    static unsigned long passed;
    const char* argument = faultArgument("rewrite");
    if (!argument) return;
    char text[kNameBytes];
    const unsigned long skip = namedFault(argument, text, sizeof text);
    if (!descriptorNameHolds(fd, text) || __atomic_fetch_add(&passed, 1, __ATOMIC_RELAXED) != skip)
        return;
    char link[64];
    char name[kNameBytes];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n <= 0) return;
    name[n] = '\0';
    const int writer = openFile(name, O_RDWR | O_CLOEXEC);
    if (writer < 0) return;
    unsigned char byte = 0;
    if (read(writer, &byte, 1) == 1) {
        byte ^= 0xFF;
        (void)!pwrite(writer, &byte, 1, 0);
    }
    close(writer);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static ssize_t (*next)(int, void*, size_t, off_t);
    if (readRefused(fd)) return -1;
    if (!next) nextSymbol("pread", &next, sizeof next);
    const ssize_t done = next(fd, buffer, count, offset);
    if (done >= 0) rewriteAfterRead(fd);
    return done;
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (readRefused(fd)) return -1;
    if (!next) nextSymbol("pread64", &next, sizeof next);
    const ssize_t done = next(fd, buffer, count, offset);
    if (done >= 0) rewriteAfterRead(fd);
    return done;
}

static int syncRefused(int fd) {
    const char* text = faultArgument("sync");
    if (!text || !descriptorNameHolds(fd, text)) return 0;
    errno = EIO;
    return 1;
}

int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
    static int (*next)(int, off_t, off_t, unsigned int);
    if (syncRefused(fd)) return -1;
    if (!next) nextSymbol("sync_file_range", &next, sizeof next);
    return next(fd, offset, count, flags);
}

int fsync(int fd) {
    static int (*next)(int);
    if (syncRefused(fd)) return -1;
    if (!next) nextSymbol("fsync", &next, sizeof next);
    return next(fd);
}

static int renameRefused(const char* to) {
    const char* text = faultArgument("rename");
    if (!text || !strstr(fileNameOf(to), text)) return 0;
    errno = EIO;
    return 1;
}

/* The hold faults: says the run is held, then waits until it may go on. */
static void holdBefore(const char* kind, const char* to) {
    static int held;
    const char* text = faultArgument(kind);
    const char* base = getenv("HUEFRAME_HOLD");
    if (!text || !base || !strstr(fileNameOf(to), text) ||
        __atomic_exchange_n(&held, 1, __ATOMIC_RELAXED))
        return;
    char fifo[kNameBytes];
    snprintf(fifo, sizeof fifo, "%s.ready", base);
    int fd = openFile(fifo, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!write(fd, "h", 1);
        close(fd);
    }
    snprintf(fifo, sizeof fifo, "%s.go", base);
    fd = openFile(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    while (read(fd, &byte, 1) > 0) {
    }
    close(fd);
}

int rename(const char* from, const char* to) {
    static int (*next)(const char*, const char*);
    if (renameRefused(to)) return -1;
    holdBefore("hold", to);
    if (!next) nextSymbol("rename", &next, sizeof next);
    return next(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static int (*next)(int, const char*, int, const char*);
    if (renameRefused(to)) return -1;
    holdBefore("hold", to);
    if (!next) nextSymbol("renameat", &next, sizeof next);
    return next(fromFolder, from, toFolder, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static int (*next)(int, const char*, int, const char*, int);
    if (renameRefused(to)) return -1;
    holdBefore("hold-link", to);
    if (!next) nextSymbol("linkat", &next, sizeof next);
    return next(fromFolder, from, toFolder, to, flags);
}

/* Whether the next call of `kind` for `bytes` is to fail: the argument is
 * BYTES[:N], and N calls of BYTES or more go through first. */
static int allocationRefused(const char* kind, size_t bytes, unsigned long* passed) {
    const char* text = faultArgument(kind);
    if (!text) return 0;
    char* end = NULL;
    const unsigned long long least = strtoull(text, &end, 10);
    const unsigned long skip = end && *end == ':' ? strtoul(end + 1, NULL, 10) : 0;
    return bytes >= least && (*passed)++ >= skip;
}

/* The allocations counted so far, for allocation:N and count:PATH. */
static unsigned long g_allocations;

/* Whether this allocation, the next in the count, is the one to fail. */
static int countedRefused(void) {
    if (t_resolving) return 0;
    const unsigned long n = __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
    const char* text = faultArgument("allocation");
    return text && n == strtoul(text, NULL, 10);
}

__attribute__((destructor)) static void writeCount(void) {
    const char* path = faultArgument("count");
    if (!path) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[32];
    const int n =
        snprintf(text, sizeof text, "%lu\n", __atomic_load_n(&g_allocations, __ATOMIC_RELAXED));
    (void)!write(fd, text, (size_t)n);
    close(fd);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static void* (*next)(void*, size_t, int, int, int, off_t);
    static unsigned long passed;
    if ((flags & MAP_ANONYMOUS) &&
        (countedRefused() || allocationRefused("mmap", length, &passed))) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    if (!next) nextSymbol("mmap", &next, sizeof next);
    return next(address, length, protection, flags, fd, offset);
}

/* The allocator the shim stands in front of (the C library's, or a
 * sanitizer's), looked up on first use. dlsym may itself allocate while it
 * looks: a static pool serves those calls, and their blocks are never freed. */
static void* (*g_malloc)(size_t);
static void* (*g_calloc)(size_t, size_t);
static void* (*g_realloc)(void*, size_t);
static void* (*g_memalign)(size_t, size_t);
static void (*g_free)(void*);

static unsigned char g_bootPool[16384] __attribute__((aligned(16)));
static size_t g_bootUsed;

static int inBootPool(const void* block) {
    const unsigned char* p = (const unsigned char*)block;
    return p >= g_bootPool && p < g_bootPool + sizeof g_bootPool;
}

static void* bootAllocate(size_t bytes) {
    bytes = (bytes + 15) & ~(size_t)15;
    if (bytes > sizeof g_bootPool - g_bootUsed) return NULL;
    void* p = g_bootPool + g_bootUsed;
    g_bootUsed += bytes;
    return p; /* static storage: already zero */
}

static void resolveAllocator(void) {
    if (g_free) return;
    nextSymbol("malloc", &g_malloc, sizeof g_malloc);
    nextSymbol("calloc", &g_calloc, sizeof g_calloc);
    nextSymbol("realloc", &g_realloc, sizeof g_realloc);
    nextSymbol("memalign", &g_memalign, sizeof g_memalign);
    nextSymbol("free", &g_free, sizeof g_free);
}

static void* refuse(void) {
    errno = ENOMEM;
    return NULL;
}

void* malloc(size_t size) {
    if (t_resolving) return bootAllocate(size);
    resolveAllocator();
    return countedRefused() ? refuse() : g_malloc(size);
}

void* calloc(size_t count, size_t size) {
    static unsigned long passed;
    if (count != 0 && size > (size_t)-1 / count) return refuse();
    if (t_resolving) return bootAllocate(count * size);
    resolveAllocator();
    if (countedRefused() || allocationRefused("calloc", count * size, &passed)) return refuse();
    return g_calloc(count, size);
}

void free(void* block) {
    if (!block || inBootPool(block)) return;
    resolveAllocator();
    g_free(block);
}

/* A call that only frees (a size of 0 for a block) allocates nothing. */
void* realloc(void* block, size_t size) {
    if (t_resolving) return bootAllocate(size);
    if (inBootPool(block)) {
        void* moved = malloc(size);
        const size_t left = (size_t)(g_bootPool + sizeof g_bootPool - (unsigned char*)block);
        if (moved) memcpy(moved, block, size < left ? size : left);
        return moved;
    }
    resolveAllocator();
    if ((size != 0 || !block) && countedRefused()) return refuse();
    return g_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size) {
    if (count != 0 && size > (size_t)-1 / count) return refuse();
    return realloc(block, count * size);
}

void* memalign(size_t alignment, size_t size) {
    if (t_resolving) return NULL;
    resolveAllocator();
    return countedRefused() ? refuse() : g_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *block = p;
    return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return memalign(page, (size + page - 1) / page * page);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    static int (*next)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static unsigned long passed;
    static int told;
    const char* fault = faultArgument("thread");
    if (fault && __atomic_fetch_add(&passed, 1, __ATOMIC_RELAXED) >= strtoul(fault, NULL, 10)) {
        if (!__atomic_exchange_n(&told, 1, __ATOMIC_RELAXED)) {
            static const char kTold[] = "fault shim: pthread_create refused\n";
            (void)!write(2, kTold, sizeof kTold - 1);
        }
        return EAGAIN;
    }
    if (!next) nextSymbol("pthread_create", &next, sizeof next);
    return next(thread, attributes, start, argument);
}

void* dlopen(const char* file, int mode) {
    static void* (*next)(const char*, int);
    const char* text = faultArgument("dlopen");
    /* A library opened through a descriptor (/proc/self/fd/N) is named by
     * the file the descriptor holds. */
    char target[kNameBytes];
    if (text && file && strncmp(file, "/proc/self/fd/", 14) == 0) {
        const ssize_t n = readlink(file, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            file = target;
        }
    }
    if (text && file && strstr(fileNameOf(file), text)) return NULL;
    if (!next) nextSymbol("dlopen", &next, sizeof next);
    return next(file, mode);
}

/* After the first open of the name TEXT picks, PATH takes that name. */
static void replaceAfterOpen(const char* path) {
    static int done;
    const char* argument = faultArgument("replace");
    if (!argument) return;
    char text[kNameBytes];
    namedFault(argument, text, sizeof text);
    const char* from = strchr(argument, ':');
    if (!from || !strstr(fileNameOf(path), text) || __atomic_exchange_n(&done, 1, __ATOMIC_RELAXED))
        return;
    static int (*next)(const char*, const char*);
    if (!next) nextSymbol("rename", &next, sizeof next);
    if (next(from + 1, path) != 0) {
        static const char kFailed[] = "fault shim: the replacement could not be renamed\n";
        (void)!write(2, kFailed, sizeof kFailed - 1);
    }
}

/* A memory file in place of /proc/meminfo, or -1 for the real one. */
static int fakeMeminfo(const char* path) {
    const char* kilobytes = faultArgument("meminfo");
    if (!kilobytes || !path || strcmp(path, "/proc/meminfo") != 0) return -1;
    const int fd = memfd_create("meminfo", MFD_CLOEXEC);
    if (fd < 0) return -1;
    char text[256];
    const int n =
        snprintf(text, sizeof text, "MemTotal: %s kB\nMemFree: %s kB\nMemAvailable: %s kB\n",
                 kilobytes, kilobytes, kilobytes);
    if (n <= 0 || (size_t)n >= sizeof text || write(fd, text, (size_t)n) != n ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Whether making an unnamed file is to fail; errno is set when it is. */
static int unnamedRefused(int flags) {
    if (!isUnnamedFlags(flags) || !getenv("HUEFRAME_NO_UNNAMED_FILES")) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

static int (*g_open)(const char*, int, ...);

static int openFile(const char* path, int flags) {
    if (!g_open) nextSymbol("open", &g_open, sizeof g_open);
    return g_open(path, flags);
}

/* open() and open64() are one call on this platform's 64-bit ABI, as are
 * openat() and openat64(); a program may call either name. */
static int openNamed(const char* path, int flags, mode_t mode) {
    const int fake = fakeMeminfo(path);
    if (fake >= 0) return fake;
    if (unnamedRefused(flags)) return -1;
    if (path) holdBefore("hold-open", path);
    if (!g_open) nextSymbol("open", &g_open, sizeof g_open);
    const int fd = g_open(path, flags, mode);
    if (fd >= 0 && isUnnamedFlags(flags)) recordUnnamed(fd);
    if (fd >= 0) replaceAfterOpen(path);
    return fd;
}

static int openAt(int folder, const char* path, int flags, mode_t mode) {
    static int (*next)(int, const char*, int, ...);
    if (unnamedRefused(flags)) return -1;
    if (!next) nextSymbol("openat", &next, sizeof next);
    const int fd = next(folder, path, flags, mode);
    if (fd >= 0 && isUnnamedFlags(flags)) recordUnnamed(fd);
    return fd;
}

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
#define MODE_ARGUMENT(flags, last)                    \
    mode_t mode = 0;                                  \
    if (((flags)&O_CREAT) || isUnnamedFlags(flags)) { \
        va_list arguments;                            \
        va_start(arguments, last);                    \
        mode = va_arg(arguments, mode_t);             \
        va_end(arguments);                            \
    }

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return openNamed(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return openNamed(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return openAt(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags, flags)
    return openAt(folder, path, flags, mode);
}
