// How quickly this machine wakes a sleeping thread: the overshoot of a 1 ms
// sleep (as the worker sleeps) and a ping-pong between two threads. On a
// virtual machine these can dwarf everything else a notice waits for.
#pragma once

#include "report.h"

namespace driver {

void MeasureMachine(Report& report);

}  // namespace driver
