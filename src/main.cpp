#include "program_flow.hpp"

int main()
{
    return rubrica::run_program();
}
