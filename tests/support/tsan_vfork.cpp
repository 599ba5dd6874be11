// Linked into the tests of the ThreadSanitizer build only (tests/support/CMakeLists.txt).
//
// QProcess starts a program by a vfork-style clone(): the child shares the parent's memory until it execs. The
// sanitizer's clone() takes every clone for a fork and, in the child, marks the calling thread's state as that
// of a child of a threaded process: with shared memory that state is the parent's, which then ignores its own
// accesses and dies at its next thread ("starting new threads after multi-threaded fork"). A test that starts
// a peer with QProcess and then runs threads could not be checked at all. Such a clone goes straight to the C
// library here: the child only execs, and the thread that started it waits for that, so there is nothing for
// the sanitizer to follow. Any other clone still goes through the sanitizer.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    auto* parent_tid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    auto* child_tid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto c_library = reinterpret_cast<Clone>(dlsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "clone"));
    static const auto sanitizer = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return ((flags & CLONE_VM) != 0 ? c_library : sanitizer)(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
