// Preloaded into the program to stand for memory running short: every
// allocation of at least RUBRICA_TEST_MALLOC_LIMIT bytes fails, and with
// RUBRICA_TEST_MALLOC_FAIL_FROM=N, every allocation from the Nth on, as
// when memory runs out for good at some point of the run. Kept apart
// from the other faults, which a sanitized program can load beside its own
// allocator; this one it can't.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace {

// No allocation here: this runs inside malloc.
long setting(const char* name)
{
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

}  // namespace

extern "C" void* malloc(std::size_t size)
{
    static const long limit = setting("RUBRICA_TEST_MALLOC_LIMIT");
    static const long fail_from = setting("RUBRICA_TEST_MALLOC_FAIL_FROM");
    static long allocations = 0;
    ++allocations;
    if ((limit >= 0 && size >= static_cast<std::size_t>(limit)) || (fail_from > 0 && allocations >= fail_from)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
