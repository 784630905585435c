// Preloaded into the program by the tests (LD_PRELOAD) to play a system without memfd_create, as
// older kernels and some sandboxes are: the program then needs a temporary file in TMPDIR.
#include <cerrno>

extern "C" int memfd_create(const char*, unsigned int) {
    errno = ENOSYS;
    return -1;
}
