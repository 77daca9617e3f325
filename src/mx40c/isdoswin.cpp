/*
 * Only the low byte of the query's answer counts, so results stay within 0 to 255.
 */
#include "mx40c/isdoswin.h"

#include "host/system.h"

int isdoswin() {
    return host::windows_query() & 0xFF;
}
