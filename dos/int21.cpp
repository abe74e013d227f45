// The DOS function dispatcher, program start and program end.
#include <cstdlib>

#include "dos/dos.h"
#include "dos/hostcalls.h"

namespace dos {

namespace {

/// 30h: the version the platform reports: DOS 3, so the program has directories.
Result version() { return {3, 0}; }

/// A result carrying only an error code (0: success).
Result status(int error) { return {0, error}; }

}  // namespace

Result int21(const Call& call) {
    // Gathered block writes reach the host before the program shows, reads or
    // ends anything (a failure is then met by the file's next statement).
    blockpushall();
    switch (call.function) {
    case 0x02:  // display output
        return {conout(call.arg), 0};
    case 0x06:  // direct console I/O: 255 asks for a waiting key, else writes the character
        return call.arg == 0xFF ? Result{conpoll(), 0} : Result{conout(call.arg), 0};
    case 0x07:  // wait for a key, no echo
        return {conwait(), 0};
    case 0x09:  // string output
        return {constring(call.text), 0};
    case 0x0A:  // buffered keyboard input
        return call.out ? Result{conline(*call.out), 0} : status(ERR_INVALID_FUNCTION);
    case 0x0D:  // disk reset
        return {diskreset(), 0};
    case 0x0E:  // select disk: answers the number of drives
        return {selectdisk(call.arg), 0};
    case 0x13:  // delete file through a file control block: 0 or FFh
        return {deletefcb(call.text), 0};
    case 0x19:  // current disk, 0 = A
        return {currentdisk(), 0};
    case 0x30:  // get version
        return version();
    case 0x3B:  // change directory
        return status(changedir(call.text));
    case 0x47:  // get current directory of drive (0 = current, 1 = A)
        return call.out ? status(getcurdir(call.arg, *call.out)) : status(ERR_INVALID_FUNCTION);
    case 0x4C:  // end the program with a status
        return {terminate(call.arg), 0};
    case 0x4E:  // find the files matching a pattern
        return call.found ? status(findfiles(call.text, *call.found)) : status(ERR_INVALID_FUNCTION);
    case 0x56:  // rename a file
        return status(renamefile(call.text, call.text2));
    default:
        return status(ERR_INVALID_FUNCTION);
    }
}

int start() {
    if (mapdrives(std::getenv("GLQV_DRIVES")) != 0) return 1;
    return consolestart();
}

int terminate(int status) {
    // A stop that comes straight here (a fatal error) sends the gathered blocks too.
    blockpushall();
    conflush();
    consolestop();
    host.exit(status);
    return status;
}

}  // namespace dos
