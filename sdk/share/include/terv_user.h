// Users of the system.
#pragma once

// The name of the user on whose behalf the process acts: USERNAME when it
// is set and not empty, else the account name of the effective user id;
// "root" is given as "SYSTEM". A static 256-byte text, empty when no name is
// found, never null; the next call overwrites it.
const char *TERVUserCurrentNameGet();
