// Placeholder until the board checks land.
#include "fwupgrade.h"

extern "C" {
FW_API int check_bootloader_version(const char *, const char *) { return 1; }
FW_API int32_t read_body_board_version(void) { return -1; }
FW_API const char *board_version_name(int32_t) { return "VER_UNKNOWN"; }
FW_API int check_board_version(void) { return 1; }
}
