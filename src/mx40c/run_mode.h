// The run mode: where the commands come from. The shell sets it; the handlers ask handler_kit's
// at_prompt rather than reading it.
#pragma once

// Run mode: 0 prompt, 1 commands from the command line, 2 commands from the response file.
inline int Mode = 0;
