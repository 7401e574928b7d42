// The "no" answers of the tests whose reader is not built yet (see probes.h).
// They are ordinary definitions: a reader that lands deletes its stubs here,
// and one that forgets fails the link with a duplicate definition instead of
// being shadowed in silence.
#include "core/probes.h"

#include "abi.h"


