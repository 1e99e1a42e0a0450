// Preloaded into the program to stand for memory running short: every
// allocation of at least RUBRICA_TEST_MALLOC_LIMIT bytes fails. Kept apart
// from the other faults, which a sanitized program can load beside its own
// allocator; this one it can't.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace {

// No allocation here: this runs inside malloc.
long limit_from_environment()
{
    const char* value = std::getenv("RUBRICA_TEST_MALLOC_LIMIT");  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

}  // namespace

extern "C" void* malloc(std::size_t size)
{
    static const long limit = limit_from_environment();
    if (limit >= 0 && size >= static_cast<std::size_t>(limit)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
