// A failing file operation that DOS raised as a critical error: the hook that records it, for the
// shell to show in place of the command's result (msgs.h, return_code). The host's file services call
// the hook (host/files.h, set_critical_handler).
#pragma once

// 1 after a critical error whose message has not been shown yet; harderr_buf holds its text and line end.
extern int Handerr_f;
extern char harderr_buf[64];
// The texts of the DOS critical-error codes 00h..0Fh.
extern const char* const perrcode[16];

// The critical-error hook: records the text of code errval & 0Fh and sets Handerr_f; answers 3 (fail).
int handler(int errval);
