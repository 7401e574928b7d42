// The last path component of a name, which the core's extraction-to-path
// code provides; until it lands this stand-in (weak, so the core's own
// definition wins) keeps the RPM reader building and testable.
#pragma once

const char* path_basename(const char* text);
