// Pauses the calling thread.
#pragma once

// Sleeps for `milliseconds` (a real sleep, never a spin), resuming after
// signals until the whole time has passed. The first call on a thread sets
// that thread's timer slack to 1 ns so that short pauses end on time.
void Sleep(unsigned milliseconds);
