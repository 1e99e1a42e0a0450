/*
 * Exits with the status run_program returns.
 */
#include "program_flow.hpp"

#include <cstddef>

int main(int argc, char* argv[])
{
    // The cast is lossless: argc is never negative.
    return rubrica::run_program({argv, static_cast<std::size_t>(argc)});
}
