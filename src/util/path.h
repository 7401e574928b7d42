// Path helpers shared by the readers that name a member after its archive.
#pragma once

// The last component of a path, as a pointer into the text. '/' always
// separates; a backslash separates only where the text plainly is a Windows
// path (it starts with a backslash, ".\", "..\" or a drive, or a '.' follows
// the last backslash), so that a Unix name holding a backslash stays whole.
// A null or empty text is returned as it is.
const char* path_basename(const char* path);
