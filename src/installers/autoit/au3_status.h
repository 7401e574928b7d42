// What the compiled-script reader's steps answer, and the one map of those
// answers to the module's codes (au3_map_error, au3_list.cpp), which names
// each with no default: a new status left unmapped is a compiler warning.
#pragma once

enum au3_status : int {
    AU3_OK = 0,
    AU3_NO_MEMORY = 1,
    AU3_BAD_HANDLE = 2,    // a generator or decoder used without its state
    AU3_BAD_FORMAT = 3,    // a record runs past the data or holds a length out of range
    AU3_READ = 4,
    AU3_BAD_DATA = 6,      // the decoder met a table its format forbids
    AU3_UNSUPPORTED = 7,   // a generator kind or decoder answer the reader does not know
    AU3_GENERATOR = 8,     // a generator that cannot be seeded or cycles; packed bytes that end too soon
    AU3_SHORT = 10,        // the chain ends inside a record
    AU3_NO_SCRIPT = 11,    // no script found where the type says it stands
    AU3_BAD_HEADER = 12,   // a key length out of range
    AU3_ENCRYPTED = 13,
    AU3_MALFORMED = 258,   // a record listed, but its fields disagree
};

// The module's ARCERR_ code for one of the statuses above.
int au3_map_error(int internal);
