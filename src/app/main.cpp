/*
 * Hands the command line and the production setup to start_program, which never returns.
 */
#include "app/program_start.h"

int main(int argc, char** argv)
{
    varnow::start_program(argc, argv, varnow::LauncherSetup::production());
}
