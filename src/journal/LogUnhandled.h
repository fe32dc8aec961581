#pragma once

#include "journal/CLogFile.h"

namespace journal {

// Runs `body`. An exception that escapes it goes no further: the log gets the line
// "Unhandle Exception" with `where`, the qualified name of the method that failed, and the
// caller carries on as if the body had returned. Locks the body holds are released by the
// time the line is written.
template <class Body>
void LogUnhandled(CLogFile& log, const char* where, Body&& body) {
    try {
        body();
    } catch (...) {
        log.WriteEntry("Unhandle Exception", where);
    }
}

} // namespace journal
