/*
 * Holds the editing switch, on unless the command line clears it.
 */
#include "app/AppState.h"

bool editing_permitted = true;
