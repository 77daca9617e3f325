// The yes/no question and the system commands that never use the link: ?, !, K, Z.
#pragma once

#include <cstdint>

int yn_ck();                          // 1 yes (Enter alone, or an answer that begins with y or Y), 0 no
int setparam_yn();                    // "  Set parameter OK? (Y/N)-->" and the answer
void disp_cmds();                     // the command list
void dos_in();                        // the operator's shell, until it ends
std::uint16_t kcmd(const char* str);  // the pause: `user_break` for Escape, `quiet_end` for any other key
std::uint16_t zcmd();                 // the bell: `quiet_end`
