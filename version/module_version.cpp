// The library's version, fixed when it is built.
#include "fwupgrade.h"

extern "C" FW_API const char *fw_version(void) { return FWUPGRADE_VERSION_STRING; }
