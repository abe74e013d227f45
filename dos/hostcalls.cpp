// The table of host calls: the real calls of dos/hostfs.h, which each host
// provides in its own form, and the two that are the same on every host.
#include "dos/hostcalls.h"

#include <cstdio>
#include <cstdlib>

#include "dos/dos.h"
#include "dos/hostfs.h"

namespace dos {

namespace {

/// Gives up a lock: closes its file number.
int hostunlock(const char* path, int lockfd) { return hostclose(path, lockfd); }

/// The end of the program: the files it made and still holds go first.
void hostexit(int status) {
    removemade();
    std::fflush(nullptr);
    std::exit(status);
}

constexpr HostCalls realcalls = {hostread,  hostwrite, hostclose,   hostcreate, hostrename, hostremove,
                                 hostexit,  hosthold,  hostlock,    hostofdlock, hostunlock, hostholds,
                                 hostsync,  hostsyncdir};

}  // namespace

// Set before any code runs, so that the fault build's table can start from it.
constinit const HostCalls realhost = realcalls;
constinit HostCalls host = realcalls;

}  // namespace dos
