#include "selfupdate/posix_updater_script.h"
