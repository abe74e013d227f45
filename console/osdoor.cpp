// The operating-system door: every DOS function the library uses goes through
// syscall, which asks for the version first and keeps the error code of a failure.
#include "console/osdoor.h"

namespace {

/// The DOS error code of the most recent failed syscall.
Int lasterr = 0;

/// Performs one DOS function through the platform's dispatcher.
dos::Result perform(Int f, const DosArg& x) {
    dos::Call call;
    call.function = f;
    call.arg = x.value;
    call.text = x.text;
    call.text2 = x.text2;
    call.out = x.out;
    call.found = x.found;
    return dos::int21(call);
}

}  // namespace

Int syscall(Int f, const DosArg& x) {
    lasterr = 0;
    dos::Result version = perform(0x30, DosArg(0));
    dos::Result r = perform(f, x);
    if ((version.value & 0xFF) == 0) return static_cast<Int>(r.value);
    if (r.error != 0) {
        lasterr = static_cast<Int>(r.error);
        return 0;
    }
    return static_cast<Int>(r.value);
}

Int syscallbyte(Int f, const DosArg& x) {
    Int r = syscall(f, x);
    if (lasterr != 0) return 0;
    return static_cast<Int>(r & 0xFF);
}

Int lasterror() { return lasterr; }

Int osversion() {
    Int major = static_cast<Int>(syscall(0x30, DosArg(0)) & 0xFF);
    return major == 0 ? Int{1} : major;
}

Int hasdirs() { return truth(osversion() > 1); }

Text getcurdir(Int drive, Text buffer) {
    Text path;
    DosArg arg(drive);
    arg.out = &path;
    syscall(0x47, arg);
    if (lasterr != 0) return buffer;
    Text filled = path;
    filled.push_back('\0');
    if (filled.size() < buffer.size()) filled.resize(buffer.size(), '\0');
    return filled;
}

Int maxpath() { return 67; }

Int resetdisks(const Text& drive) {
    (void)drive;  // the reset covers every drive
    Int current = syscallbyte(0x19, DosArg(0));
    syscall(0x0D, DosArg(0));
    syscall(0x0E, DosArg(current));
    return TRUE;
}
