// On DOS the answer came from the lead-byte table of the double-byte character set; here the
// locale tells whether the console has double-byte characters.
#include "ibm/us_or_jp.h"

#include "host/system.h"

int is_USMODE() {
    return host::locale_is_japanese() ? 0 : 1;
}
