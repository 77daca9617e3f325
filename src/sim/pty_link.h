// mx40sim's --link=PATH: a symbolic link at PATH to the pty it serves, so that a script can name the
// unit by a path of its choosing (MXC_COM1=PATH) instead of reading the pty's name from the output.
//
// The link never takes the place of anything but a link that an earlier mx40sim left behind (that
// mx40sim was killed outright): a symbolic link to a /dev/pts path that no longer exists, or whose
// number the system has given out again, to this mx40sim's own pty or to one that no process holds
// open. Anything else at PATH (a file, a folder, a link elsewhere, a link to a pty that a process
// holds open, such as another mx40sim serving it) is left as it is and refused, naming the process.
// At the end the link is removed, but only while it is still the one made here.
#pragma once

#include <string>

namespace sim {

// Makes `link` a symbolic link to `pty`, replacing a stale pty link at once (rename). On failure
// returns false and puts in *error a text that begins with "--link=LINK: " and names `link`.
bool make_pty_link(const std::string& link, const std::string& pty, std::string* error);

// Removes `link` if it is still a symbolic link to `pty`; anything else there stays.
void remove_pty_link(const std::string& link, const std::string& pty);

}  // namespace sim
