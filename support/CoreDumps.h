#pragma once
// The process kept out of core dumps and away from debuggers, for the token it holds.

// Keeps the process's memory, which holds the token in the clear, out of core
// dumps and away from debuggers of the same user. Call once at start.
void DisableCoreDumps();
