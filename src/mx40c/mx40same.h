// Cancel: the Escape key while the unit works, and the exchange that breaks the unit's work off.
//
// The keyboard is polled from the main flow only, never waited on. ESC (27) is the one break key. A
// cursor or function key comes from the host keyboard as two codes, 0 and then its own code; the 0
// looks like "no key" and the code is an ordinary key, so such a key never cancels.
//
//   get_keybuff   the code of one waiting key, 0 when none; never waits
//   init_keybuff  throws every waiting key away
//   user_break    1 when the key taken is ESC; any other key is thrown away with all typed after it
//   send_cancel   the byte ESC to the unit
//   cancel_ck     the whole cancel exchange, with the unit's answer as the result
#pragma once

#include <cstdint>

std::uint16_t get_keybuff();
void init_keybuff();
// Looks at one key: 1 for ESC; 0 for no key; for any other key pauses 20 ms, throws away every key
// waiting then (an ESC typed right behind it too) and gives 0.
int user_break();
// 1 when the byte went out, 0 when it did not (no caller looks: the read after it then fails).
int send_cancel();
// Sends ESC without discarding what the unit has already sent, then reads one line (limit 20, one
// attempt with the driver's wait). Its status 34 gives 0x34 (user break); any other status 0x3000 OR
// the status (an answer to the broken-off request that was already on its way reads as that); no
// complete line 0x2000.
std::uint16_t cancel_ck();
