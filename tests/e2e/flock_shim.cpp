// Preloaded into the program to stand for a file system without locks:
// every flock fails with the errno that RUBRICA_TEST_FLOCK_ERRNO names.

#include <cerrno>
#include <cstdlib>

extern "C" int flock(int /*fd*/, int /*operation*/)
{
    const char* code = std::getenv("RUBRICA_TEST_FLOCK_ERRNO");  // NOLINT(concurrency-mt-unsafe)
    errno = code != nullptr ? std::atoi(code) : ENOLCK;
    return -1;
}
