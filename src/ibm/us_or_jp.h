// The message language of the IBM PC program.
#pragma once

// 1 when the host has no double-byte characters (English messages), 0 when it has (Japanese).
int is_USMODE();
