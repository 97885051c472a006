#include "selfupdate/updater_scripts.h"
