// What keeps a run whole against the world around it: the signals that a
// failed write or a calling program sends, other runs in the same work
// folder, and an encoder that returns without writing. Internal: not
// installed.
#pragma once

#include <cstdint>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace hueframe::runtime {

// Makes a failed write an error of its cause for the rest of the process: a
// pipe whose reader has gone, or a file past the file-size limit, fails the
// write (EPIPE, EFBIG) instead of ending the process. Nothing to do where the
// platform has no such signals.
void ignoreWriteSignals();

// Holds a work folder for one run: every run takes it the same way, so that a
// second run waits, without polling, until the first has ended (or died:
// the system drops the hold of a dead process), then does its own run on
// what it finds. Nothing is written into the folder for it.
class WorkFolderLock {
public:
    // Waits for the folder and holds it. A folder that does not exist is not
    // held: the run then ends as it finds no input. Raises 75 when the folder
    // exists but cannot be opened.
    explicit WorkFolderLock(const std::string& folder);
    ~WorkFolderLock();
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;

private:
#ifdef _WIN32
    void* m_mutex = nullptr;
#else
    int m_fd = -1;
#endif
};

// While one lives, the signals that ask a process to end (SIGTERM, SIGINT,
// SIGHUP) still end it by the same signal, as a caller expects, but first
// remove the file the run has marked as its own (its Temp.bmp). Files that
// exist only for a moment with a name of their own are made inside a
// Deferred step, during which those signals wait. One at a time in a
// process. Windows sends no such signals to the program: nothing to do there.
class TerminationCleanup {
public:
    TerminationCleanup();
    ~TerminationCleanup();
    TerminationCleanup(const TerminationCleanup&) = delete;
    TerminationCleanup& operator=(const TerminationCleanup&) = delete;

    // Blocks the signals for its lifetime; one that came meanwhile is acted
    // on when it ends.
    class Deferred {
    public:
        Deferred();
        ~Deferred();
        Deferred(const Deferred&) = delete;
        Deferred& operator=(const Deferred&) = delete;

    private:
#ifndef _WIN32
        sigset_t m_previous{};
#endif
    };

    // Marks the file at `path` as the run's own, or no file. Called inside a
    // Deferred step, so that no signal finds the file named but unmarked.
    void removeOnTermination(const std::string& path);
    void keepOnTermination();

private:
    std::string m_path;
};

// A file's identity and last changes, to tell whether a call replaced or
// wrote the file at a path: a new file has another identity, one written in
// place a later change time. `exists` is false when nothing is there.
struct FileStamp {
    bool exists = false;
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t changed = 0;  // the status change and the last write, in the
    std::int64_t written = 0;  // platform's finest units
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// What is at the path itself (a link is not followed).
FileStamp fileStamp(const std::string& path);

}  // namespace hueframe::runtime
