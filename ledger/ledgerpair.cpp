// Opening the ledger pair under its directory's lock, after completing a
// replacement left half done (dos/replaceset.cpp holds the rule).
#include "ledger/ledgerpair.h"

#include <cerrno>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/dialog.h"
#include "dos/dos.h"
#include "dos/hostfs.h"
#include "files/filespec.h"

namespace {

constexpr int LOCKWAIT = 30;  // seconds a run waits for a build to end
int ledgerlock = dos::HOSTNOLOCK;

/// The host path of a file of the DOS directory, as the host spells it where it is.
std::string hostname(const Text& name, const Text& directory, std::string& hostdir) {
    std::string out;
    if (dos::hostpath(fullname(name, directory), true, out) != 0) return hostdir.empty() ? "" : hostdir + "/" + name;
    if (hostdir.empty()) {
        std::size_t slash = out.rfind('/');
        hostdir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
    }
    return out;
}

}  // namespace

Int holdledger(const Text& directory) {
    std::string hostdir;
    std::vector<dos::SetFile> set;
    for (const char* base : {"GLACCT", "GLATREE"}) {
        dos::SetFile f;
        f.file = hostname(Text(base) + ".DAT", directory, hostdir);
        f.work = hostname(Text(base) + ".$$$", directory, hostdir);
        f.backup = hostname(Text(base) + ".BAK", directory, hostdir);
        set.push_back(f);
    }
    if (hostdir.empty()) return TRUE;  // no such directory: the lookup of the files says so
    releaseledger();
    ledgerlock = dos::lockset(hostdir, LOCKWAIT);
    if (ledgerlock == -1 && errno == EWOULDBLOCK)
        return stopwith("The General Ledger files on " + directory +
                            " are being rebuilt by another program - can't continue", STATUS_FAIL);
    std::string why;
    int found = dos::finishset(hostdir, set, why);
    if (found == dos::SETCOMPLETED)
        showline("An interrupted rebuild of the General Ledger files on " + directory +
                 " was completed: its new files are in place");
    if (found == dos::SETUNDONE)
        showline("The work files of an interrupted rebuild of the General Ledger files on " + directory +
                 " were removed");
    if (found < 0)
        return stopwith("The General Ledger files on " + directory +
                            " are half replaced by an interrupted rebuild that cannot be completed here (" + why +
                            ") - can't continue",
                        STATUS_FAIL);
    return TRUE;
}

void releaseledger() {
    if (ledgerlock >= 0) dos::unlockset(ledgerlock);
    ledgerlock = dos::HOSTNOLOCK;
}
