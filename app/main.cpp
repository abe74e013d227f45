// The program entry.
#include <cstring>

#include "app/driver.h"
#include "dos/dos.h"
#include "dos/hostcalls.h"
#include "ledger/account.h"

int main(int argc, char** argv) {
    // glqv --dos-path DIR: the DOS form of a host directory, and nothing else.
    if (argc == 3 && std::strcmp(argv[1], "--dos-path") == 0) return dos::showdospath(argv[2]);
    // A malformed drive mapping has been reported on the error stream; nothing is made.
    if (dos::start() != 0) {
        dos::host.exit(STATUS_FAIL);
        return STATUS_FAIL;
    }
    // Every variable starts as 0 or the empty text; curacct's budget array holds
    // 13 elements, 0 to 12.
    curacct = AccountRecord{};
    mainloop();
    return STATUS_OK;
}
