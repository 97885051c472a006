#include "app/launcher_main.h"

int main(int argc, char** argv)
{
    varnow::run_launcher(argc, argv, varnow::LauncherSetup::production());
}
