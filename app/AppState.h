#pragma once
// Process-wide state the command line sets once.

// False when the program was started with "/R": the table may be viewed but the editing
// commands stay off for the whole run.
extern bool editing_permitted;
