#pragma once

// A lifetime pass published over the figures before it: each transcript those were made of
// leaves them only when it is gone for sure from the very folders it was read from; one that
// cannot be read now, or lies in another folder than the one read, keeps its part as last read.
// What the kept parts add joins the pass's lifetime and today figures, each turn once, and the
// bundle says what keeps them (see meter/parts/kept_parts.h for the rules).

#include <memory>

#include "daemon/loop/odometer.h"
#include "meter/parts/path_look.h"
#include "meter/parts/transcript_part.h"

namespace tolvin::Daemon {

// `pass` carries the parts its lifetime pass read; `previous` are those of the figures published
// before it (null when not known: figures of an earlier version, judged by the old rules). The
// bundle then holds the parts read and kept, what the kept ones add, the transcripts gone for
// sure, the places the kept ones wait on, and the line of what keeps them. `now` ends the pass's
// today. Answers false when the judging found the root away, or when `previous` are known and
// the pass made no parts (it failed): the pass read none of it and is set aside.
bool addKeptParts(Odometer::Bundle& pass, const std::shared_ptr<const FigureParts>& previous,
                  double now, const PathProbe& probe = lookAtPathNow);

}  // namespace tolvin::Daemon
